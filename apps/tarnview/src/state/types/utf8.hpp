#pragma once
// The one check of UTF-8 sequences, shared by the JSON reader and the
// client's text helpers: no overlong forms, no encoded surrogates, nothing
// past U+10FFFF.
#include <cstddef>
#include <string_view>

namespace state::types::utf8 {

// What a first byte announces: the length of its sequence (1 for ASCII, 0
// for a byte that cannot start one) and the range its second byte must lie in.
struct Lead {
  std::size_t len;
  unsigned char lo, hi;
};

constexpr Lead lead(unsigned char c0) noexcept {
  if (c0 < 0x80) return {1, 0x80, 0xBF};
  if (c0 >= 0xC2 && c0 <= 0xDF) return {2, 0x80, 0xBF};
  if (c0 == 0xE0) return {3, 0xA0, 0xBF};
  if (c0 == 0xED) return {3, 0x80, 0x9F};
  if (c0 >= 0xE1 && c0 <= 0xEF) return {3, 0x80, 0xBF};
  if (c0 == 0xF0) return {4, 0x90, 0xBF};
  if (c0 == 0xF4) return {4, 0x80, 0x8F};
  if (c0 >= 0xF1 && c0 <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes of the sequence that `l` announces at s[i] are there and
// fit: `l.len` when it is whole, else the index of the first byte that does
// not fit or is missing (at least 1). `l` must come from s[i] and have len >= 1.
constexpr std::size_t fitting(std::string_view s, std::size_t i, Lead l) noexcept {
  for (std::size_t k = 1; k < l.len; ++k) {
    if (i + k >= s.size()) return k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (c >= l.lo && c <= l.hi) : (c & 0xC0) == 0x80;
    if (!ok) return k;
  }
  return l.len;
}

}  // namespace state::types::utf8
