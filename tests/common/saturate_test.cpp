/*
 * Checks the float-to-integer conversions that clamp instead of overflowing, one value at a time
 * and four at once, and the basic states of Result. The scalar sat_cast is tested against literal
 * values first and then serves as the reference for the four-lane form.
 */
#include <tarn/saturate.hpp>
#include <tarn/saturate_lanes.hpp>
#include <tarn/result.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

TEST(Saturate, NanGivesZeroAndRangesClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(tarn::sat_cast<int32_t>(nan), 0);
  EXPECT_EQ(tarn::sat_cast<uint8_t>(nan), 0);
  EXPECT_EQ(tarn::sat_cast<int32_t>(inf), INT32_MAX);
  EXPECT_EQ(tarn::sat_cast<int32_t>(-inf), INT32_MIN);
  EXPECT_EQ(tarn::sat_cast<int32_t>(3e9f), INT32_MAX);
  // The largest float below 2^31 still fits, so it must come through exactly rather than clamp.
  EXPECT_EQ(tarn::sat_cast<int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(tarn::sat_cast<uint32_t>(-5.0f), 0u);
  EXPECT_EQ(tarn::sat_cast<uint8_t>(300.0f), 255);
  // In range, the fraction is dropped toward zero; a floor would give -3.
  EXPECT_EQ(tarn::sat_cast<int32_t>(-2.7f), -2);
  EXPECT_EQ(tarn::sat_cast<uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(tarn::sat_cast<int64_t>(-1e30f), INT64_MIN);
}

TEST(Saturate, FourLanesAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values sit on both sides of the int32 limits: -2147483648 fits exactly, and -2147483904 is the
  // next float below it.
  const float values[] = {nan, -nan, inf, -inf, 3e9f, -3e9f, 2147483648.0f, 2147483520.0f,
                          -2147483648.0f, -2147483904.0f, 0.0f, -0.0f, 0.5f, -0.5f, -2.7f, 2.7f,
                          1e-40f, -1e-40f, 12582912.0f, -4194304.0f, 255.0f, 1e30f, -1e30f, 7.0f};
  // The window moves by one, so a value passes through different lanes beside different
  // neighbours.
  for (std::size_t i = 0; i + 4 <= std::size(values); ++i) {
    const tarn::F32x4 v = {values[i], values[i + 1], values[i + 2], values[i + 3]};
    const tarn::I32x4 r = tarn::sat_cast_i32x4(v);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], tarn::sat_cast<int32_t>(v[k])) << v[k];
  }
}

TEST(Saturate, RoundingHalvesAwayFromZero) {
  EXPECT_EQ(tarn::sat_round<int>(2.5f), 3);
  // Rounding halves to even would give -2 here.
  EXPECT_EQ(tarn::sat_round<int>(-2.5f), -3);
  EXPECT_EQ(tarn::sat_floor<int>(-0.5f), -1);
  EXPECT_EQ(tarn::sat_ceil<int>(0.1f), 1);
  EXPECT_EQ(tarn::sat_round<int>(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Result, HoldsValueOrError) {
  tarn::Result<int, std::string> a = 4;
  tarn::Result<int, std::string> b = tarn::err(std::string("no"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 4);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "no");
  // With no value to hold, a default-constructed Result<void> is a success.
  tarn::Result<void, std::string> c;
  EXPECT_TRUE(c.ok());
  tarn::Result<void, std::string> d = tarn::err("x");
  EXPECT_EQ(d.error(), "x");
}
