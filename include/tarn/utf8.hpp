#pragma once
// UTF-8 for the whole project: one decoder, one encoder, one validity check.
// Decoding never reads past the text and turns each maximal invalid subpart
// (the longest prefix of a sequence that could still have become valid, or
// one lone byte) into one U+FFFD, as Unicode recommends. Overlong forms,
// encoded surrogates and values past U+10FFFF are invalid.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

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

// How many bytes of the sequence that `l` announces at s[i] are present and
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

// One decoded character: its value (U+FFFD when invalid), how many bytes it
// took (at least 1 while bytes remain) and whether the bytes were valid.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Decodes the character starting at s[i]; i must be below s.size().
constexpr Decoded decode(std::string_view s, std::size_t i) noexcept {
  const auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) return {c0, 1, true};
  const Lead l = lead(c0);
  if (l.len == 0) return {replacement, 1, false};
  const std::size_t got = fitting(s, i, l);
  if (got < l.len) return {replacement, got, false};
  char32_t cp = c0 & (0x7F >> l.len);
  for (std::size_t k = 1; k < l.len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, l.len, true};
}

// Decodes the character at s[i] and moves i past it; i must be below s.size().
constexpr char32_t next(std::string_view s, std::size_t& i) noexcept {
  const Decoded d = decode(s, i);
  i += d.len;
  return d.cp;
}

constexpr bool valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

// Number of characters, each invalid subpart counting as one.
constexpr std::size_t count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).len;
  return n;
}

// Appends the UTF-8 form of cp; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
inline void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

// The characters of the text, each invalid subpart as one U+FFFD.
inline std::u32string decode_all(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

inline std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t cp : chars) append(out, cp);
  return out;
}

// The text with every invalid subpart replaced by U+FFFD.
inline std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.valid) out.append(s.substr(i, d.len));
    else append(out, replacement);
    i += d.len;
  }
  return out;
}

}  // namespace tarn::utf8
