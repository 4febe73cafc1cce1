#pragma once
// A set of element keys for the sets that hold every key of a build (a long
// list lowers hundreds of thousands of elements per frame): open addressing
// over a flat array, no allocation per key. Keys are already hashes, so a
// cheap mix spreads them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui::runtime {

using Key = std::uint64_t;

class KeySet {
 public:
  // Returns whether the key was new.
  bool insert(Key k);
  bool contains(Key k) const;
  // Keeps the room, so a set refilled every frame allocates only while it grows.
  void clear();
  // Makes room for n keys without growing on the way.
  void reserve(std::size_t n);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  template <class F>
  void for_each(F&& f) const {
    if (has_zero_) f(Key{0});
    for (Key k : slots_) {
      if (k != 0) f(k);
    }
  }

 private:
  void grow();
  void rehash(std::size_t size);

  std::vector<Key> slots_;  // 0 marks an empty slot; key 0 lives in has_zero_
  std::size_t count_ = 0;
  bool has_zero_ = false;
};

}  // namespace ui::runtime
