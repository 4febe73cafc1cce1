#pragma once
// UTF-8 for the whole project: one decoder, one encoder, one validity check.
// Decoding never reads past the text and by default turns each maximal
// invalid subpart (the longest prefix of a sequence that could still have
// become valid, or one lone byte) into one U+FFFD, as Unicode recommends.
// Overlong forms, encoded surrogates and values past U+10FFFF are invalid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// How many U+FFFD an invalid sequence gives, and so what a character counts.
enum class Invalid : std::uint8_t {
  // One per maximal invalid subpart: "\xE2\x82x" is U+FFFD, 'x'.
  Subpart,
  // One per byte: "\xE2\x82x" is U+FFFD, U+FFFD, 'x'. The graphics library
  // reads text so, and its widths and positions count these characters.
  Byte,
};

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

// Whether c can be byte k (1 to l.len - 1) of the sequence that `l` announces.
// A decoder fed one byte at a time asks this for each byte after the first.
constexpr bool continues(Lead l, std::size_t k, unsigned char c) noexcept {
  return k == 1 ? (c >= l.lo && c <= l.hi) : (c & 0xC0) == 0x80;
}

// How many bytes of the sequence that `l` announces at s[i] are present and
// fit: `l.len` when it is whole, else the index of the first byte that does
// not fit or is missing (at least 1). `l` must come from s[i] and have len >= 1.
constexpr std::size_t fitting(std::string_view s, std::size_t i, Lead l) noexcept {
  for (std::size_t k = 1; k < l.len; ++k) {
    if (i + k >= s.size() || !continues(l, k, static_cast<unsigned char>(s[i + k]))) return k;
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
constexpr Decoded decode(std::string_view s, std::size_t i, Invalid how = Invalid::Subpart) noexcept {
  const auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) return {c0, 1, true};
  const Lead l = lead(c0);
  if (l.len == 0) return {replacement, 1, false};
  const std::size_t got = fitting(s, i, l);
  if (got < l.len) return {replacement, how == Invalid::Byte ? 1 : got, false};
  char32_t cp = c0 & (0x7F >> l.len);
  for (std::size_t k = 1; k < l.len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, l.len, true};
}

// Decodes the character at s[i] and moves i past it; i must be below s.size().
constexpr char32_t next(std::string_view s, std::size_t& i, Invalid how = Invalid::Subpart) noexcept {
  const Decoded d = decode(s, i, how);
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

// Number of characters, each U+FFFD that `how` gives counting as one.
constexpr std::size_t count(std::string_view s, Invalid how = Invalid::Subpart) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i, how).len;
  return n;
}

// The start of the character that byte i of a valid text lies in: i itself
// at a character boundary or at the end.
constexpr std::size_t char_start(std::string_view s, std::size_t i) noexcept {
  for (int k = 0; k < 3 && i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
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

// Every character of the text.
inline std::u32string decode_all(std::string_view s, Invalid how = Invalid::Subpart) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i, how));
  return out;
}

inline std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t cp : chars) append(out, cp);
  return out;
}

// The text with its invalid sequences replaced by U+FFFD as `how` says, cut
// after its first `max_chars` characters.
inline std::string sanitize(std::string_view s, Invalid how = Invalid::Subpart,
                            std::size_t max_chars = std::string_view::npos) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < max_chars; ++n) {
    const Decoded d = decode(s, i, how);
    if (d.valid) out.append(s.substr(i, d.len));
    else append(out, replacement);
    i += d.len;
  }
  return out;
}

}  // namespace tarn::utf8
