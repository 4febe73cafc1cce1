// Linear probing at a load of at most one half.
#include <ui/runtime/key_set.hpp>

#include <algorithm>

namespace ui::runtime {

namespace {

// Mixes the high bits into the low ones, since the mask keeps only the low bits. The mask is size
// - 1, which needs a power of two.
std::size_t slot_of(Key k, std::size_t mask) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  return static_cast<std::size_t>(k) & mask;
}

}  // namespace

bool KeySet::insert(Key k) {
  // Zero marks a free slot, so the key 0 is kept in a flag instead.
  if (k == 0) {
    if (has_zero_) return false;
    has_zero_ = true;
    ++count_;
    return true;
  }
  // With 64 slots the 33rd key doubles the table. The free slots this leaves are what ends the
  // probe loops.
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(k, mask);; i = (i + 1) & mask) {
    if (slots_[i] == k) return false;
    if (slots_[i] == 0) {
      slots_[i] = k;
      ++count_;
      return true;
    }
  }
}

bool KeySet::contains(Key k) const {
  if (k == 0) return has_zero_;
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(k, mask);; i = (i + 1) & mask) {
    if (slots_[i] == k) return true;
    if (slots_[i] == 0) return false;
  }
}

void KeySet::clear() {
  std::fill(slots_.begin(), slots_.end(), Key{0});
  count_ = 0;
  has_zero_ = false;
}

void KeySet::reserve(std::size_t n) {
  // Sizes stay powers of two: 100 keys need 200 slots and get 256. The table never shrinks here.
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < 2 * n) size *= 2;
  if (size > slots_.size()) rehash(size);
}

void KeySet::grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }

void KeySet::rehash(std::size_t size) {
  std::vector<Key> old = std::move(slots_);
  slots_.assign(size, 0);
  const std::size_t mask = slots_.size() - 1;
  for (Key k : old) {
    if (k == 0) continue;
    // The old keys are distinct, so only a free slot is sought, and the count does not change.
    std::size_t i = slot_of(k, mask);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = k;
  }
}

}  // namespace ui::runtime
