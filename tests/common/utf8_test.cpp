/*
 * Checks decoding, encoding, counting and repair of UTF-8, with U+FFFD standing for whatever is
 * invalid. By default one replacement covers the longest run of bytes that could begin a
 * character; Invalid::Byte gives one for each bad byte instead. decode_all, count and sanitize are
 * held to the same rule, and the last tests check the steps a decoder needs when it starts or
 * stops inside a character.
 */
#include <tarn/utf8.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Utf8, DecodesWithOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  // E2 82 could begin a character, so the pair gives one U+FFFD. E0 80 could not, since E0 needs
  // A0 to BF next, so E0 is replaced alone and each stray 80 after it again.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\xC3\xA9", {U'a', 0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\x80", {0xFFFD}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                 // overlong lead is one byte
      {"\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},     // overlong 3-byte form
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},     // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
      {"\xE2\x82", {0xFFFD}},                         // truncated at the end
      {"\xE2\x82x", {0xFFFD, U'x'}},
      {"\xF0\x9F\x98", {0xFFFD}},
      {"\xFF", {0xFFFD}},
  };
  for (const auto& c : cases) EXPECT_EQ(tarn::utf8::decode_all(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, ValidCountAndEncodeAgree) {
  EXPECT_TRUE(tarn::utf8::valid("a\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_FALSE(tarn::utf8::valid("a\xC3"));
  // Three are "a", the two-byte character and one replacement for the cut-off E2 82.
  EXPECT_EQ(tarn::utf8::count("a\xC3\xA9\xE2\x82"), 3u);
  // The values lie at the edges where the encoded length changes: 7FF takes two bytes, 800 three,
  // 10000 four.
  for (char32_t cp : {U'\0', U'A', char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF), char32_t(0x10000),
                      char32_t(0x10FFFF)}) {
    const std::string s = tarn::utf8::encode(cp);
    std::size_t i = 0;
    EXPECT_EQ(tarn::utf8::next(s, i), cp);
    // next must move the index past exactly the bytes that encode wrote.
    EXPECT_EQ(i, s.size());
  }
  EXPECT_EQ(tarn::utf8::encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(tarn::utf8::encode(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(tarn::utf8::encode(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(tarn::utf8::encode(std::u32string_view(U"\xD800x", 2)), "\xEF\xBF\xBDx");
  // The literal is split because "\xFFb" would read the b as another hex digit.
  EXPECT_EQ(tarn::utf8::sanitize("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Utf8, ByteModeGivesOneReplacementPerByte) {
  using tarn::utf8::Invalid;
  struct Case {
    std::string in;
    std::u32string subpart, byte;
  };
  // The modes differ only where several bytes make a valid start: E2 82 gives one replacement or
  // two, but E0 80 80 gives three in both.
  const std::vector<Case> cases = {
      {"a\xC3\xA9", U"a\u00E9", U"a\u00E9"},
      {"\xE2\x82x", U"\uFFFDx", U"\uFFFD\uFFFDx"},
      {"\xF0\x9F\x98", U"\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xFF\xF0\x9F\x98\x80", U"\uFFFD\U0001F600", U"\uFFFD\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarn::utf8::decode_all(c.in), c.subpart) << testing::PrintToString(c.in);
    EXPECT_EQ(tarn::utf8::decode_all(c.in, Invalid::Byte), c.byte) << testing::PrintToString(c.in);
    EXPECT_EQ(tarn::utf8::count(c.in, Invalid::Byte), c.byte.size());
  }
  EXPECT_EQ(tarn::utf8::sanitize("\xE2\x82x", Invalid::Byte), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(Utf8, SanitizeCutsAfterItsCharacters) {
  // The limit counts characters written, replacements included, not bytes: these three take six
  // bytes.
  EXPECT_EQ(tarn::utf8::sanitize("a\xC3\xA9\xFF" "b", tarn::utf8::Invalid::Subpart, 3), "a\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(tarn::utf8::sanitize("abc", tarn::utf8::Invalid::Subpart, 0), "");
}

TEST(Utf8, FedOneByteAtATime) {
  // What a streaming decoder checks: the second byte's range comes from the lead.
  const tarn::utf8::Lead e0 = tarn::utf8::lead(0xE0), ed = tarn::utf8::lead(0xED);
  EXPECT_FALSE(tarn::utf8::continues(e0, 1, 0x9F));  // overlong
  EXPECT_TRUE(tarn::utf8::continues(e0, 1, 0xA0));
  EXPECT_FALSE(tarn::utf8::continues(ed, 1, 0xA0));  // surrogate
  // Only the second byte's range depends on the lead; later ones may be anything from 80 to BF.
  EXPECT_TRUE(tarn::utf8::continues(ed, 2, 0xBF));
  EXPECT_FALSE(tarn::utf8::continues(ed, 2, 0xC0));
}

TEST(Utf8, CharStartBacksUpToTheLeadByte) {
  const std::string s = "a\xE2\x82\xAC" "b";
  // Offsets 1 to 3 lie in the three-byte character and go back to 1; the end of the text, 5, is
  // its own start.
  const std::size_t want[] = {0, 1, 1, 1, 4, 5};
  for (std::size_t i = 0; i <= s.size(); ++i) EXPECT_EQ(tarn::utf8::char_start(s, i), want[i]) << i;
}
