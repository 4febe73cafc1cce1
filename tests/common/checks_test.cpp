// The test build keeps its checks: asserts and the standard library's own
// bounds checks stop the program instead of letting it run on.
#include <tarn/result.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ChecksDeathTest, AssertsAndLibraryChecksFire) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const tarn::Result<int, std::string> failed = tarn::err(std::string("no"));
  EXPECT_DEATH((void)failed.value(), "ok\\(\\)");
  const tarn::Result<int, std::string> fine = 1;
  EXPECT_DEATH((void)fine.error(), "ok\\(\\)");
  std::vector<int> v(3);
  volatile std::size_t i = 3;
  EXPECT_DEATH((void)v[i], "__n < this->size\\(\\)");
}
