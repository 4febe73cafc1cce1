#include "api/text.hpp"

#include <cstring>

#include "state/types/utf8.hpp"

namespace api::text {

namespace utf8 = state::types::utf8;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or, negated, the length of the
// longest prefix of one that is there (at least 1) when it is invalid.
long sequence_at(std::string_view s, std::size_t i) noexcept {
  const utf8::Lead l = utf8::lead(static_cast<unsigned char>(s[i]));
  if (l.len == 0) return -1;
  const std::size_t n = utf8::fitting(s, i, l);
  return n == l.len ? static_cast<long>(n) : -static_cast<long>(n);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the valid bytes not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const long n = sequence_at(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    i += static_cast<std::size_t>(-n);
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

bool utf8_valid(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace api::text
