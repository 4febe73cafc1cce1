// The global operator new/delete replacement: every form counts exactly the
// caller's bytes and gives them back, on any thread.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui-components/alloc.hpp"

namespace {

using namespace ui_components::stats;

// Runs the global operator new and delete against process-wide counters. Most tests read the
// current count, allocate, check how far it moved, release, and expect the earlier value back.
// Because the counters are shared by the whole process, another thread allocating during a test
// would upset the exact comparisons. Failed requests must move neither the count nor the peak, and
// the last test has eight threads allocate at once and compares only after all have been joined.
std::uint64_t current() { return ALLOC_CURRENT.load(); }
bool aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }
// GCC may leave out a call of operator new whose pointer is never used, as it
// may a new-expression's; calls whose failure is tested keep theirs here.
void* volatile kept = nullptr;

TEST(GlobalNew, IsInstalledFromTheStart) { EXPECT_EQ(ALLOC_ACTIVE.load(), 1); }

TEST(GlobalNew, EveryFormCountsTheDeclaredSizeAndReleasesIt) {
  using std::align_val_t;
  const auto nt = std::nothrow;
  struct Form {
    const char* name;
    // The least alignment the returned pointer must have. The plain forms expect 16, although they
    // pass no alignment themselves.
    std::size_t align;
    std::function<void*(std::size_t)> make;
    // Receives the requested size, but only the sized forms pass it on. For the others the count
    // can fall by the right amount only if the replacement finds the size from the pointer.
    std::function<void(void*, std::size_t)> free;
  };
  // Each entry pairs an allocation with a matching release: array with array, and aligned with the
  // same alignment. Mixing them would be undefined behaviour.
  const Form forms[] = {
      {"new/delete", 16, [](auto n) { return ::operator new(n); }, [](void* p, auto) { ::operator delete(p); }},
      {"new/sized delete", 16, [](auto n) { return ::operator new(n); },
       [](void* p, auto n) { ::operator delete(p, n); }},
      {"new[]/delete[]", 16, [](auto n) { return ::operator new[](n); },
       [](void* p, auto) { ::operator delete[](p); }},
      {"new[]/sized delete[]", 16, [](auto n) { return ::operator new[](n); },
       [](void* p, auto n) { ::operator delete[](p, n); }},
      {"nothrow new", 16, [nt](auto n) { return ::operator new(n, nt); },
       [nt](void* p, auto) { ::operator delete(p, nt); }},
      {"nothrow new[]", 16, [nt](auto n) { return ::operator new[](n, nt); },
       [nt](void* p, auto) { ::operator delete[](p, nt); }},
      {"aligned 64", 64, [](auto n) { return ::operator new(n, align_val_t{64}); },
       [](void* p, auto) { ::operator delete(p, align_val_t{64}); }},
      {"aligned 4096 sized", 4096, [](auto n) { return ::operator new(n, align_val_t{4096}); },
       [](void* p, auto n) { ::operator delete(p, n, align_val_t{4096}); }},
      {"aligned 8", 8, [](auto n) { return ::operator new(n, align_val_t{8}); },
       [](void* p, auto) { ::operator delete(p, align_val_t{8}); }},
      {"aligned new[] 32", 32, [](auto n) { return ::operator new[](n, align_val_t{32}); },
       [](void* p, auto) { ::operator delete[](p, align_val_t{32}); }},
      {"aligned new[] 128 sized", 128, [](auto n) { return ::operator new[](n, align_val_t{128}); },
       [](void* p, auto n) { ::operator delete[](p, n, align_val_t{128}); }},
      {"aligned nothrow", 256, [nt](auto n) { return ::operator new(n, align_val_t{256}, nt); },
       [nt](void* p, auto) { ::operator delete(p, align_val_t{256}, nt); }},
      {"aligned nothrow[]", 32, [nt](auto n) { return ::operator new[](n, align_val_t{32}, nt); },
       [nt](void* p, auto) { ::operator delete[](p, align_val_t{32}, nt); }},
  };
  for (const auto& f : forms) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{300}, std::size_t{70000}}) {
      // Read again for each size, so a miscount in one round does not carry over into the next.
      const auto before = current();
      void* p = f.make(n);
      ASSERT_NE(p, nullptr) << f.name;
      EXPECT_TRUE(aligned(p, f.align)) << f.name << " " << n;
      // Only the requested bytes may count, without header or padding: 24 bytes at alignment 4096
      // add 24, and a request for 0 adds nothing.
      EXPECT_EQ(current(), before + n) << f.name << " " << n;
      // Writes every requested byte before the release, so a block that is too small has a chance
      // to show up. For size 0 it writes nothing.
      std::memset(p, 0xCD, n);
      f.free(p, n);
      EXPECT_EQ(current(), before) << f.name << " " << n;
    }
  }
}

TEST(GlobalNew, ZeroSizedRequestsGiveDistinctBlocks) {
  void* a = ::operator new(0);
  // Allocated while the first block is still live; after a release the same address could be
  // handed out again.
  void* b = ::operator new(0);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

TEST(GlobalNew, FailuresThrowOrReturnNullAndCountNothing) {
  volatile std::size_t huge = static_cast<std::size_t>(-1) - 4;  // the header would overflow
  // A power of two, so it is a valid alignment value, but 4 GiB. The shift needs a 64-bit size_t.
  const std::align_val_t too_aligned{std::size_t{1} << 32};
  // The peak is checked as well, because a request counted first and taken back on failure would
  // restore the current count but could leave a raised peak.
  const auto before = current(), high = ALLOC_PEAK.load();
  EXPECT_THROW(kept = ::operator new(huge), std::bad_alloc);
  EXPECT_THROW(kept = ::operator new[](huge), std::bad_alloc);
  EXPECT_THROW(kept = ::operator new(8, too_aligned), std::bad_alloc);
  EXPECT_THROW(kept = ::operator new[](8, too_aligned), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(8, too_aligned, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](8, too_aligned, std::nothrow), nullptr);
  EXPECT_EQ(current(), before);
  EXPECT_EQ(ALLOC_PEAK.load(), high);
}

int handler_calls = 0;
// Removes itself because operator new calls the handler again after each failed attempt and throws
// only once none is installed. Without this the test would loop forever.
void giving_up_handler() {
  ++handler_calls;
  std::set_new_handler(nullptr);
}

TEST(GlobalNew, ThrowingFormsAskTheNewHandlerFirst) {
  handler_calls = 0;
  std::set_new_handler(giving_up_handler);
  EXPECT_THROW(kept = ::operator new(8, std::align_val_t{std::size_t{1} << 32}), std::bad_alloc);
  EXPECT_EQ(handler_calls, 1);
}

TEST(GlobalNew, CountsReturnToTheirStartAcrossThreads) {
  // The block below ends before the count is read again, so the vector of threads has released its
  // own storage by then.
  const auto start = current();
  {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        std::vector<std::unique_ptr<std::string>> keep;
        for (int i = 0; i < 4000; ++i) {
          // Lengths run from 0 to 103. Short strings usually fit inside the string object, while
          // longer ones need a second block.
          keep.push_back(std::make_unique<std::string>(static_cast<std::size_t>(i % 97 + t), 'x'));
          auto* wide = new (std::align_val_t{64}) unsigned char[static_cast<std::size_t>(i % 300 + 1)];
          wide[0] = 1;
          ::operator delete[](wide, std::align_val_t{64});
          void* raw = CountingAlloc::alloc(static_cast<std::size_t>(i % 50), 8);
          // From here on the block has 64 bytes, and dealloc must be given that size. For i = 49
          // the count goes up by 49, then by 15, and down by 64.
          raw = CountingAlloc::realloc(raw, static_cast<std::size_t>(i % 50), 8, 64);
          CountingAlloc::dealloc(raw, 64, 8);
          // Frees from the middle, so blocks are not released in the order they were made. The
          // strings still kept are freed when the lambda returns.
          if (i % 3 == 0) keep.erase(keep.begin() + keep.size() / 2);
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(current(), start);
  EXPECT_GT(ALLOC_PEAK.load(), start);
}

}  // namespace
