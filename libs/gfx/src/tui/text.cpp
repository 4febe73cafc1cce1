/*
 * Produces valid UTF-8 one character at a time: clean_utf8 decodes the raw bytes and hands each
 * result to append_utf8, which replaces surrogates and values above 0x10FFFF before encoding.
 */
#include "tui/text.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "font/font_file.hpp"

namespace gfx::tui::detail {

void append_utf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
    return;
  }
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(ch), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string clean_utf8(std::string_view raw, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(raw.size(), max_chars * 4));
  std::size_t i = 0, n = 0;
  // The limit counts decoded characters, not bytes.
  while (i < raw.size() && n < max_chars) {
    append_utf8(out, font::detail::next_char(raw, i));
    ++n;
  }
  return out;
}

}  // namespace gfx::tui::detail
