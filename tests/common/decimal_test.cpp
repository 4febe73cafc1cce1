/*
 * Checks read_decimal, which turns a whole text into the nearest double or float. Malformed text
 * gives nullopt, while a well-formed number outside the range still gives a value, infinity or
 * zero.
 */
#include <tarn/decimal.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Decimal, NearestValueAlsoBeyondTheRange) {
  // The exponent alone does not settle the range: "0.0001e313" is 1e309 and overflows, while
  // "12.5e-326" is 1.25e-325, under half the smallest double, and gives zero. A sign before the
  // number is refused, one in the exponent is not.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0", 0.0},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"1.7976931348623158e308", 1.7976931348623158e308},
      {"1.7976931348623159e308", kInf},  // rounds past the largest double
      {"0.0001e313", kInf},
      {"1234.5e306", kInf},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0},  // rounds to zero
      {"12.5e-326", 0.0},
      {"0.000e99999999999999999999", 0.0},
      {"1e99999999999999999999", kInf},
      {"1e-99999999999999999999", 0.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"inf", std::nullopt},
      {"1.5 ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tarn::read_decimal<double>(text), want) << text;
  EXPECT_EQ(tarn::read_decimal<float>("3.5e38"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(tarn::read_decimal<float>("3.4e38"), 3.4e38f);
  // The smallest float is about 1.4e-45, and 1e-46 is under half of it.
  EXPECT_EQ(tarn::read_decimal<float>("1e-46"), 0.0f);
}

}  // namespace
