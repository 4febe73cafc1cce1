/*
 * Runs cleanup_logs on real files in scratch directories, with modification times set relative to
 * now. The cases separate the two passes: a huge size limit switches off the size pass, and recent
 * times keep files out of the age pass. One further case runs both together, and another covers a
 * missing directory. Messages are collected in a string, so silence can be checked too.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include "support.hpp"

namespace {

constexpr long kDay = 86'400;
// No total can exceed this value, so the size pass deletes nothing.
constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

std::string capture_cleanup(const TempDir& dir, std::uint64_t days, std::uint64_t total) {
  std::string err;
  loglib::cleanup_logs(dir.path().string(), days, total, [&](std::string_view s) { err += s; });
  return err;
}

TEST(Cleanup, OnlyTheLibrarysRegularFilesAreCandidates) {
  TempDir dir;
  const std::vector<std::string> deleted = {"app-logs-2025-03-07.jsonl", "app-logs-2025-03-07.jsonl.1",
                                            "app-logs-2025-03-07-T14-05-09-1.jsonl"};
  // Each name fails a different test: no "-logs-" part, the wrong ending, and bytes that are not
  // UTF-8.
  const std::vector<std::string> kept = {"notes.jsonl", "app-logs-2025-03-07.json", "bad-\xff-logs-.jsonl"};
  for (const auto& n : deleted) write_file(dir / n, "x");
  for (const auto& n : kept) write_file(dir / n, "x");
  fs::create_directory(dir / "x-logs-y.jsonl");
  // Everything is well past the 14-day limit, so only name and file kind decide what survives.
  for (const auto& e : fs::directory_iterator(dir.path())) set_mtime(e.path().string(), -30 * kDay);

  EXPECT_EQ(capture_cleanup(dir, 14, kNoSizeLimit), "");
  for (const auto& n : deleted) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir / "x-logs-y.jsonl"));
}

TEST(Cleanup, AgePassDeletesFilesOlderThanTheCutoff) {
  struct Case {
    std::uint64_t max_days;
    long mtime;  // seconds from now
    bool deleted;
  };
  // With 0 days the cutoff is the present moment: a file 10 seconds old goes, one dated an hour
  // ahead stays.
  const Case cases[] = {
      {14, -15 * kDay, true}, {14, -13 * kDay, false}, {0, -10, true}, {0, 3600, false},
      {std::numeric_limits<std::uint64_t>::max(), -400 * kDay, false},  // cutoff before time began
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "a-logs-1.jsonl", "x");
    set_mtime(dir / "a-logs-1.jsonl", c.mtime);
    EXPECT_EQ(capture_cleanup(dir, c.max_days, kNoSizeLimit), "");
    EXPECT_EQ(!fs::exists(dir / "a-logs-1.jsonl"), c.deleted) << c.max_days << " " << c.mtime;
  }
}

TEST(Cleanup, SizePassDeletesOldestFirstWhileOverTheLimit) {
  struct Case {
    std::vector<std::size_t> sizes;  // oldest first
    std::uint64_t limit;
    std::vector<bool> kept;
  };
  // In the third case 1050 bytes exceed 960; deleting the oldest 100 leaves 950, so the 900-byte
  // file stays. A limit of 0 removes everything.
  const Case cases[] = {
      {{400, 300, 500}, 700, {false, false, true}},
      {{400, 300}, 700, {true, true}},  // exactly at the limit
      {{100, 900, 50}, 960, {false, true, true}},
      {{10, 20}, 0, {false, false}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Listed newest first, so only the times give the order.
      std::string name = dir / ("app-logs-" + std::to_string(9 - i) + ".jsonl");
      write_file(name, std::string(c.sizes[i], 'x'));
      // Ages of 1000 seconds or less lie far inside the 14 days, so the age pass leaves these
      // files alone.
      set_mtime(name, -1000 + static_cast<long>(i) * 100);
    }
    capture_cleanup(dir, 14, c.limit);
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(fs::exists(dir / ("app-logs-" + std::to_string(9 - i) + ".jsonl")), c.kept[i])
          << "limit " << c.limit << " file " << i;
  }
}

TEST(Cleanup, SizePassCountsOnlyWhatTheAgePassLeft) {
  TempDir dir;
  write_file(dir / "a-logs-old.jsonl", std::string(1000, 'x'));
  set_mtime(dir / "a-logs-old.jsonl", -20 * kDay);
  write_file(dir / "a-logs-new.jsonl", std::string(500, 'x'));
  write_file(dir / "other.txt", std::string(5000, 'x'));
  // The age pass removes the 1000-byte file, leaving 500 bytes under the limit of 600. Counting
  // the deleted file or other.txt in the total would cost the new file its place.
  capture_cleanup(dir, 14, 600);
  EXPECT_FALSE(fs::exists(dir / "a-logs-old.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "a-logs-new.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "other.txt"));
}

TEST(Cleanup, MissingDirectoryIsSilent) {
  TempDir dir;
  std::string err;
  // Opening the listing fails, which yields no candidates; the directory must not be created
  // either.
  loglib::cleanup_logs(dir / "absent", 0, 0, [&](std::string_view s) { err += s; });
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

}  // namespace
