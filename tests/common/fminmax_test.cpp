#include <tarn/fminmax.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Every pair of special values, the operands' order both ways: the results
// must be the C library's to the bit, the sign of a zero and of a NaN too.
// The library is called through pointers the compiler cannot see through:
// where it knows the operands, it works the result out itself, and its
// rules for equal operands and NaN are not the library's.
template <class F, class Bits>
void expect_library_results() {
  F (*volatile lib_max)(F, F) = std::fmax;
  F (*volatile lib_min)(F, F) = std::fmin;
  const F inf = std::numeric_limits<F>::infinity(), nan = std::numeric_limits<F>::quiet_NaN();
  const F values[] = {F(0), -F(0), F(1), -F(1), F(0.5), std::numeric_limits<F>::denorm_min(),
                      -std::numeric_limits<F>::max(), inf, -inf, nan, -nan};
  for (const F x : values) {
    for (const F y : values) {
      SCOPED_TRACE(testing::Message() << std::bit_cast<Bits>(x) << " " << std::bit_cast<Bits>(y));
      EXPECT_EQ(std::bit_cast<Bits>(tarn::fmax(x, y)), std::bit_cast<Bits>(lib_max(x, y)));
      EXPECT_EQ(std::bit_cast<Bits>(tarn::fmin(x, y)), std::bit_cast<Bits>(lib_min(x, y)));
    }
  }
}

TEST(FminFmax, TheLibrarysResultsToTheBit) {
  expect_library_results<float, std::uint32_t>();
  expect_library_results<double, std::uint64_t>();
}

}  // namespace
