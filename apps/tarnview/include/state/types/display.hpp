#pragma once
// Display texts of monitor records. Entry::display_size and
// SearchHit::full_path (records.hpp) are built from these.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace state::types {

// "0 B" .. "1023 B", then one decimal in KB, MB, GB or TB (1024 per step).
std::string human_bytes(std::uint64_t bytes);

// Line feeds become blanks; a text longer than `max_chars` characters is cut
// to max_chars - 1 of them followed by "…".
std::string truncate(std::string_view text, std::size_t max_chars);

}  // namespace state::types
