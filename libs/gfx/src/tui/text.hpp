#pragma once
// UTF-8 helpers of the terminal backend.
#include <cstddef>
#include <string>
#include <string_view>

namespace gfx::tui::detail {

// Appends ch in UTF-8; a value that is no Unicode scalar value gives U+FFFD.
void append_utf8(std::string& out, char32_t ch);

// The text as valid UTF-8 (a byte that starts no valid sequence becomes
// U+FFFD), cut to its first max_chars characters.
std::string clean_utf8(std::string_view raw, std::size_t max_chars);

}  // namespace gfx::tui::detail
