#pragma once
// Text helpers for the whole project: the Unicode white-space set that
// separates words, and trimming by it. Command names, the monitor client's
// addresses and numbers, fc-match's answer and "GFX_ZOOM" all trim so.
#include <cstddef>
#include <string_view>

#include <tarn/utf8.hpp>

namespace tarn::text {

// Unicode White_Space: tab, LF, VT, FF, CR, space, NEL, no-break space, ogham
// space mark, the U+2000 spaces, line and paragraph separators, narrow
// no-break space, medium mathematical space, ideographic space.
constexpr bool is_whitespace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character that starts at s[i], or 0 when
// none starts there (also for bytes that are not valid UTF-8).
constexpr std::size_t whitespace_at(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return 0;
  const utf8::Decoded d = utf8::decode(s, i);
  return d.valid && is_whitespace(d.cp) ? d.len : 0;
}

// Byte length of the white-space character that ends just before s[end], or
// 0. Every member of the set is at most three bytes long.
constexpr std::size_t whitespace_before(std::string_view s, std::size_t end) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n)
    if (whitespace_at(s, end - n) == n) return n;
  return 0;
}

// Whether a white-space character stands anywhere in `s`.
constexpr bool contains_whitespace(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (whitespace_at(s, i) != 0) return true;
  return false;
}

// `s` without the white space at both ends.
constexpr std::string_view trim(std::string_view s) noexcept {
  std::size_t b = 0;
  while (std::size_t n = whitespace_at(s, b)) b += n;
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t n = whitespace_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace tarn::text
