/*
 * Turns stored values into short text for the screen: byte counts, shortened strings, an entry's
 * size and a search hit's path, where display_size relies on human_bytes and the rest stand alone.
 */
#include "state/types/display.hpp"

#include <fmt/format.h>
#include <tarn/utf8.hpp>

#include "state/types/records.hpp"

namespace state::types {

std::string human_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger counts keep growing in TB: 2^50 bytes gives "1024.0 TB".
  while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
    x /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

std::string truncate(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t cut = text.size();  // byte index where character max_chars - 1 starts
  // Gives up one character past the limit, which is enough to know the text is too long. With
  // max_chars 5, "abcdefg" sets cut to 4 and becomes "abcd…", five characters.
  for (std::size_t i = 0; i < text.size() && count <= max_chars; ++count) {
    if (max_chars > 0 && count == max_chars - 1) cut = i;
    tarn::utf8::next(text, i);
  }
  std::string out;
  if (count <= max_chars) {
    out.assign(text);
  } else {
    out.assign(text.substr(0, max_chars == 0 ? 0 : cut));
    out += "…";
  }
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

std::string Entry::display_size() const {
  if (entry_type == EntryType::Directory) return tree_size ? human_bytes(*tree_size) : "—";
  return human_bytes(size);
}

std::string SearchHit::full_path() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '/';
    out += path[i].name;
  }
  return out;
}

}  // namespace state::types
