// The counting allocator's own operations, in a process whose operator new is
// the C++ runtime's: only the calls made here move the counters.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ui-components/alloc.hpp"

// Lets a huge request fail with null under AddressSanitizer, as it does
// without it, instead of aborting the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace ui_components::stats;

// Calls CountingAlloc directly and checks the blocks it returns against the shared counters for
// current bytes, peak bytes and activity. The counters outlive a single test, so most tests read
// them first and compare differences, and each test frees what it allocated. The activity flag is
// copied here during static initialization, before any test body can set it.
const std::uint8_t active_at_start = ALLOC_ACTIVE.load();

// 2^62 bytes fits in size_t but is more than the system can supply, so the request reaches the
// allocator and fails there.
constexpr std::size_t kHuge = std::size_t{1} << 62;
// 2^32, one doubling past the largest alignment that the routing table below accepts.
constexpr std::size_t kTooAligned = (std::size_t{1} << 31) * 2;

std::uint64_t current() { return ALLOC_CURRENT.load(); }
std::uint64_t peak() { return ALLOC_PEAK.load(); }
bool aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

TEST(CountingAlloc, InactiveUntilItsFirstAllocation) {
  EXPECT_EQ(active_at_start, 0);
  delete new int(7);  // the runtime's operator new here: not counted
  // Holds in any test order only while the other tests give back every byte they count.
  EXPECT_EQ(current(), 0u);
}

TEST(CountingAlloc, RoutesRequestsToTheSystemAllocator) {
  struct Case {
    std::size_t size, align;
    Route route;
  };
  // The rows expect malloc for alignments up to 16 when the size is at least the alignment.
  // Otherwise posix_memalign is used, with the alignment raised to 8 where it is smaller: size 3
  // at alignment 4 asks for 8.
  const Case cases[] = {
      {8, 16, {SystemCall::PosixMemalign, 16}},
      {16, 16, {SystemCall::Malloc, 0}},
      {64, 32, {SystemCall::PosixMemalign, 32}},
      {64, 4, {SystemCall::Malloc, 0}},
      {0, 1, {SystemCall::PosixMemalign, 8}},
      {3, 4, {SystemCall::PosixMemalign, 8}},
      {8, std::size_t{1} << 31, {SystemCall::PosixMemalign, std::size_t{1} << 31}},
      {8, kTooAligned, {SystemCall::Refuse, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(route_for(c.size, c.align), c.route) << c.size << "/" << c.align;
}

TEST(CountingAlloc, AllocatesAlignedBlocksAndCountsTheirSizes) {
  // The zero-size case must still return a block, while the count moves by nothing.
  const std::size_t cases[][2] = {{8, 16}, {16, 16}, {64, 32}, {64, 4}, {0, 1}, {100, 4096}};
  for (const auto& c : cases) {
    const auto before = current();
    void* p = CountingAlloc::alloc(c[0], c[1]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, c[1]));
    EXPECT_EQ(ALLOC_ACTIVE.load(), 1);
    EXPECT_EQ(current(), before + c[0]);
    // Only a lower bound, since an earlier test may have left a higher peak.
    EXPECT_GE(peak(), current());
    // Writes the whole block, so one that is too short can show up as a memory error.
    std::memset(p, 0xAB, c[0]);
    CountingAlloc::dealloc(p, c[0], c[1]);
    EXPECT_EQ(current(), before);
  }
}

TEST(CountingAlloc, ReleaseReturnsTheCountAndKeepsThePeak) {
  const auto before = current();
  void* p = CountingAlloc::alloc(300, 8);
  ASSERT_NE(p, nullptr);
  const auto high = peak();
  EXPECT_GE(high, before + 300);
  CountingAlloc::dealloc(p, 300, 8);
  EXPECT_EQ(current(), before);
  EXPECT_EQ(peak(), high);
}

TEST(CountingAlloc, ReallocationCountsOldAndNewBlockInThePeak) {
  // Bring the count to exactly the peak plus 1000 with a filler, so the peak
  // and the count agree, as with a fresh 1,000-byte heap.
  const auto base = peak();
  // The peak is never below the count, so the subtraction can't wrap. With a peak of 5000 and a
  // count of 0 the filler is 5900, and the 100-byte block then brings both to 6000.
  const std::size_t filler_size = static_cast<std::size_t>(base - current()) + 900;
  void* filler = CountingAlloc::alloc(filler_size, 8);
  void* block = CountingAlloc::alloc(100, 8);
  ASSERT_TRUE(filler && block);
  ASSERT_EQ(current(), base + 1000);
  ASSERT_EQ(peak(), base + 1000);

  std::memset(block, 0x5A, 100);
  void* grown = CountingAlloc::realloc(block, 100, 8, 200);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(current(), base + 1100);
  // Both blocks count while the data moves: base + 1000 + 200 is the peak, and releasing the old
  // 100 leaves base + 1100.
  EXPECT_EQ(peak(), base + 1200);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[99], 0x5A);

  CountingAlloc::dealloc(grown, 200, 8);
  CountingAlloc::dealloc(filler, filler_size, 8);
}

TEST(CountingAlloc, ReallocationMovesOverAlignedBlocksByHand) {
  struct Case {
    std::size_t size, align, new_size;
  };
  // Covers growing and shrinking above alignment 16, a new size below the alignment, and a shrink
  // to zero, which must still give a block that can be freed.
  const Case cases[] = {{64, 32, 128}, {128, 64, 16}, {8, 16, 4}, {32, 8, 0}};
  for (const auto& c : cases) {
    const auto before = current();
    auto* p = static_cast<unsigned char*>(CountingAlloc::alloc(c.size, c.align));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < c.size; ++i) p[i] = static_cast<unsigned char>(i);
    auto* q = static_cast<unsigned char*>(CountingAlloc::realloc(p, c.size, c.align, c.new_size));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned(q, c.align));
    // Only the bytes that fit in both sizes have to survive the move.
    for (std::size_t i = 0; i < std::min(c.size, c.new_size); ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
    EXPECT_EQ(current(), before + c.new_size);
    CountingAlloc::dealloc(q, c.new_size, c.align);
    EXPECT_EQ(current(), before);
  }
}

TEST(CountingAlloc, FailuresLeaveTheCountersAlone) {
  void* block = CountingAlloc::alloc(100, 8);
  void* wide = CountingAlloc::alloc(64, 32);
  ASSERT_TRUE(block && wide);
  // The two allocations above set the flag; clearing it shows whether a refused request sets it
  // again.
  ALLOC_ACTIVE.store(0);
  const auto cur = current(), high = peak();

  EXPECT_EQ(CountingAlloc::alloc(8, kTooAligned), nullptr);
  EXPECT_EQ(ALLOC_ACTIVE.load(), 1) << "set whatever the outcome";
  EXPECT_EQ(CountingAlloc::alloc(kHuge, 8), nullptr);
  EXPECT_EQ(CountingAlloc::alloc_zeroed(kHuge, 8), nullptr);
  // Cleared once more, because the failed allocations have just set it.
  ALLOC_ACTIVE.store(0);
  EXPECT_EQ(CountingAlloc::realloc(block, 100, 8, kHuge), nullptr);
  // The over-aligned block is tried as well, since its reallocation is a separate case from that
  // of the malloc-sized one.
  EXPECT_EQ(CountingAlloc::realloc(wide, 64, 32, kHuge), nullptr);
  EXPECT_EQ(ALLOC_ACTIVE.load(), 0) << "reallocation never sets the flag";
  EXPECT_EQ(current(), cur);
  EXPECT_EQ(peak(), high);

  // The old blocks are still the caller's.
  std::memset(block, 1, 100);
  std::memset(wide, 1, 64);
  CountingAlloc::dealloc(block, 100, 8);
  CountingAlloc::dealloc(wide, 64, 32);
}

TEST(CountingAlloc, ZeroedAllocationCountsLikeAlloc) {
  const auto before = current();
  // Alignment 64 is beyond what the routing table gives to malloc, so zeroing is checked together
  // with over-alignment.
  auto* p = static_cast<unsigned char*>(CountingAlloc::alloc_zeroed(256, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(current(), before + 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0);
  CountingAlloc::dealloc(p, 256, 64);
}

}  // namespace
