/*
 * Pins the exact text that the display helpers give for byte counts, shortened strings, entry
 * sizes and search paths. Table-driven cases sit on the edges, such as the last value before a
 * unit changes, and the remaining tests change one object step by step, so the order of their
 * statements matters.
 */
#include <gtest/gtest.h>

#include "state/types/display.hpp"
#include "state/types/records.hpp"

namespace st = state::types;

namespace {

TEST(TypesDisplay, HumanBytes) {
  const struct {
    std::uint64_t in;
    const char* out;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1.0 TB"},
      {1ull << 60, "1048576.0 TB"},
      {18446744073709551615ull, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(st::human_bytes(c.in), c.out) << c.in;
}

// The limit counts characters, not bytes, and the ellipsis takes one of them: "éèêëä" at 4 keeps
// three letters. Non-empty text at limit 0 still yields the ellipsis. A newline becomes a space,
// while a carriage return stays.
TEST(TypesDisplay, Truncate) {
  const struct {
    const char* in;
    std::size_t max;
    const char* out;
  } cases[] = {
      {"a\nb", 10, "a b"},
      {"abcdef", 4, "abc…"},
      {"abcd", 4, "abcd"},
      {"abcd", 1, "…"},
      {"abcd", 0, "…"},
      {"", 0, ""},
      {"a\r\nb", 4, "a\r b"},
      {"\n\n\n", 2, " …"},
      {"éèêë", 4, "éèêë"},
      {"éèêëä", 4, "éèê…"},
      {"日本語テキスト", 3, "日本…"},
  };
  for (const auto& c : cases) EXPECT_EQ(st::truncate(c.in, c.max), c.out) << c.in << " / " << c.max;
  // A long reply body shortened to 200 characters.
  const std::string body(300, 'x');
  EXPECT_EQ(st::truncate(body, 200), std::string(199, 'x') + "…");
}

TEST(TypesDisplay, EntrySize) {
  st::Entry e;
  e.size = 2048;
  e.tree_size = 5;
  EXPECT_EQ(e.display_size(), "2.0 KB");  // a file ignores tree_size
  e.entry_type = st::EntryType::Directory;
  EXPECT_EQ(e.display_size(), "5 B");
  e.tree_size.reset();
  EXPECT_EQ(e.display_size(), "—");
}

TEST(TypesDisplay, FullPath) {
  st::SearchHit h;
  EXPECT_EQ(h.full_path(), "");
  h.path = {{1, "a"}};
  EXPECT_EQ(h.full_path(), "a");
  h.path = {{1, "a"}, {2, "b"}, {3, "c"}};
  EXPECT_EQ(h.full_path(), "a/b/c");
}

}  // namespace
