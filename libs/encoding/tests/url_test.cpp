/*
 * Compares url_encode with literal results, including the byte 0xFF, which is never valid UTF-8.
 */
#include <gtest/gtest.h>

#include <encoding/url.hpp>

namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(UrlEncode, Table) {
  const Case cases[] = {
      {"", ""},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"é", "%C3%A9"},
      {"&", "%26"},
      {"/", "%2F"},
      {"~x-y.z_", "~x-y.z_"},
      {"AZaz09", "AZaz09"},
      {"a b&c", "a+b%26c"},
      {"%", "%25"},
      {"\n\t", "%0A%09"},
      {"日", "%E6%97%A5"},
      {"\x7f\xff", "%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding::url::url_encode(c.in), c.out) << c.in;
}

TEST(UrlEncode, EmbeddedNulByte) {
  // The explicit length 3 keeps the zero byte; built from the pointer alone, the view would end
  // after "a".
  EXPECT_EQ(encoding::url::url_encode(std::string_view("a\0b", 3)), "a%00b");
}

}  // namespace
