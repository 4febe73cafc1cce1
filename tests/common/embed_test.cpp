/*
 * Compares the font bytes built into the program with the file on disk, and checks their
 * alignment.
 */
#include <embed/test_dm_sans.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

TEST(Embed, BytesMatchTheFile) {
  std::ifstream in(TARN_SOURCE_DIR "/assets/fonts/DMSans_400Regular.ttf", std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
  auto bytes = embed::test_dm_sans();
  // Must stop here on a mismatch: std::equal reads bytes.size() elements from both.
  ASSERT_EQ(bytes.size(), file.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin()));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 16, 0u);
}
