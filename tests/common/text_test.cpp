/*
 * Checks which characters count as white space, and that trim and contains_whitespace find them in
 * UTF-8 text. Both look for whole characters, so bytes that only begin a white space character are
 * ordinary text.
 */
#include <tarn/text.hpp>
#include <gtest/gtest.h>

namespace {

TEST(Whitespace, TrimsTheSetAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  // C2 also begins U+0085 and U+00A0, and E2 80 begins U+2028, so the last two cases fail if
  // trimming goes by single bytes.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u0085\u00a0x\u1680\u2000\u200a", "x"},
      {"\u2028\u2029\u202f a b \u205f\u3000", "a b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xc2x ", "\xc2x"},                  // a stray lead byte stays
      {"x\xe2\x80", "x\xe2\x80"},           // so does a cut-off sequence
  };
  for (const auto& c : cases) EXPECT_EQ(tarn::text::trim(c.in), c.out) << c.in;
}

TEST(Whitespace, Members) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u2005', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f',
                     U'\u3000'})
    EXPECT_TRUE(tarn::text::is_whitespace(c)) << static_cast<unsigned>(c);
  // Neighbours of the set and invisible characters that are easily taken for members, such as
  // U+FEFF and U+2060.
  for (char32_t c : {U'\u0008', U'\u000e', U'\u001f', U'a', U'\u200b', U'\u180e', U'\ufeff',
                     U'\u2060', U'\u00ad'})
    EXPECT_FALSE(tarn::text::is_whitespace(c)) << static_cast<unsigned>(c);
}

TEST(Whitespace, Contains) {
  EXPECT_FALSE(tarn::text::contains_whitespace(""));
  EXPECT_FALSE(tarn::text::contains_whitespace("http://a:1/b\u200b"));
  EXPECT_TRUE(tarn::text::contains_whitespace("a b"));
  EXPECT_TRUE(tarn::text::contains_whitespace("a\u3000"));
  // E3 80 are the first two of the three bytes of U+3000.
  EXPECT_FALSE(tarn::text::contains_whitespace("a\xe3\x80"));  // cut before it is whole
}

}  // namespace
