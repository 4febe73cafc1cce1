/*
 * Checks that an error's text is its kind's prefix followed by the message, even when the message
 * is empty or repeats the prefix.
 */
#include <gfx/error.hpp>
#include <gtest/gtest.h>

using gfx::error::Error;

TEST(Error, DisplayFormIsPrefixThenMessage) {
  struct Case { Error e; const char* text; };
  const Case cases[] = {
      {Error::InvalidInput("bad"), "invalid input: bad"},
      {Error::Terminal("M"), "terminal: M"},
      {Error::Window("window: x"), "window: window: x"},
      {Error::Io(""), "io: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}
