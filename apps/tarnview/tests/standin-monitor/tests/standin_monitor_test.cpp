#include <gtest/gtest.h>
#include <standin/process.hpp>
TEST(StandinSmoke, Starts) {
  standin::Process p;
  ASSERT_TRUE(p.ok()) << p.error();
}
