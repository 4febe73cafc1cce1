/*
 * Works on single bytes without decoding, so a multi-byte character becomes one escape per byte.
 */
#include "encoding/url.hpp"

namespace encoding::url {

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes above 0x7F would be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // For '&', 0x26, this gives '2', then '6'.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace encoding::url
