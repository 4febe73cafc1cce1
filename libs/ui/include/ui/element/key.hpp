#pragma once
// Element identity. An explicit id is the SipHash-1-3 digest (zero key) of a
// byte stream fed from the id's parts: a string gives its UTF-8 bytes and one
// 0xFF, an integer its eight little-endian bytes, a tuple its parts in order.
// The same id therefore hashes alike in every run. An element without an id
// takes a key derived from its parent's key and its index.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

namespace ui::element::key {

// SipHash-1-3 over a stream of bytes, fed in any number of pieces.
class Hasher {
 public:
  Hasher();

  void write(const void* data, std::size_t len);
  void write_str(std::string_view s);
  void write_u64(std::uint64_t v);

  // The digest of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;   // bytes not yet in a whole word, little-endian
  std::size_t ntail_ = 0;    // how many of them
  std::uint64_t length_ = 0; // bytes written in all
};

inline void feed(Hasher& h, std::string_view s) { h.write_str(s); }

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void feed(Hasher& h, I v) {
  if constexpr (std::signed_integral<I>) {
    h.write_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  } else {
    h.write_u64(static_cast<std::uint64_t>(v));
  }
}

template <class A, class B>
void feed(Hasher& h, const std::pair<A, B>& p);

template <class... T>
void feed(Hasher& h, const std::tuple<T...>& t) {
  std::apply([&](const auto&... part) { (feed(h, part), ...); }, t);
}

template <class A, class B>
void feed(Hasher& h, const std::pair<A, B>& p) {
  feed(h, p.first);
  feed(h, p.second);
}

// The id of a key made of these parts; hash_key(a, b) equals
// hash_key(std::tuple{a, b}).
template <class... K>
std::uint64_t hash_key(const K&... parts) {
  Hasher h;
  (feed(h, parts), ...);
  return h.finish();
}

inline constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

// The key a parent with key `parent` passes to its child at `index`: the
// FNV-1a steps applied to whole words.
constexpr std::uint64_t child_key(std::uint64_t parent, std::uint64_t index) {
  return ((parent ^ FNV_OFFSET) * FNV_PRIME ^ index) * FNV_PRIME;
}

// The key of the root element.
inline constexpr std::uint64_t ROOT = 0;

}  // namespace ui::element::key
