#include "ui-components/alloc.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ui_components::stats {

// Constant-initialised, so they are valid before any constructor runs and
// serve the very first allocation of the process.
constinit std::atomic<std::uint8_t> ALLOC_ACTIVE{0};
constinit std::atomic<std::uint64_t> ALLOC_CURRENT{0};
constinit std::atomic<std::uint64_t> ALLOC_PEAK{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr std::size_t kMaxAlign = std::size_t{1} << 31;

// There is no atomic maximum in C++20: a relaxed compare-exchange loop that
// stops as soon as the peak is high enough.
void raise_peak(std::uint64_t value) noexcept {
  std::uint64_t seen = ALLOC_PEAK.load(relaxed);
  while (seen < value && !ALLOC_PEAK.compare_exchange_weak(seen, value, relaxed, relaxed)) {
  }
}

// One call into the system allocator; nothing counted.
void* system_alloc(std::size_t size, std::size_t align) noexcept {
  const Route r = route_for(size, align);
  switch (r.call) {
    case SystemCall::Malloc:
      return std::malloc(size);
    case SystemCall::PosixMemalign: {
      void* p = nullptr;
      if (::posix_memalign(&p, r.alignment, size) != 0) return nullptr;
      return p;
    }
    case SystemCall::Refuse:
      break;
  }
  return nullptr;
}

}  // namespace

Route route_for(std::size_t size, std::size_t align) noexcept {
  if (align <= 16 && align <= size) return {SystemCall::Malloc, 0};
  if (align > kMaxAlign) return {SystemCall::Refuse, 0};
  return {SystemCall::PosixMemalign, std::max<std::size_t>(align, 8)};
}

namespace detail {

void* alloc_counted(std::size_t block, std::size_t counted, std::size_t align) noexcept {
  ALLOC_ACTIVE.store(1, relaxed);
  void* p = system_alloc(block, align);
  if (!p) return nullptr;
  const std::uint64_t before = ALLOC_CURRENT.fetch_add(counted, relaxed);
  raise_peak(before + counted);
  return p;
}

void dealloc_counted(void* ptr, std::size_t counted) noexcept {
  std::free(ptr);
  ALLOC_CURRENT.fetch_sub(counted, relaxed);
}

}  // namespace detail

void* CountingAlloc::alloc(std::size_t size, std::size_t align) noexcept {
  return detail::alloc_counted(size, size, align);
}

void* CountingAlloc::alloc_zeroed(std::size_t size, std::size_t align) noexcept {
  void* p = alloc(size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void CountingAlloc::dealloc(void* ptr, std::size_t size, std::size_t /*align*/) noexcept {
  detail::dealloc_counted(ptr, size);
}

void* CountingAlloc::realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size) noexcept {
  void* out;
  if (align <= 16 && align <= new_size) {
    out = std::realloc(ptr, new_size);
    if (!out) return nullptr;
  } else {
    out = system_alloc(new_size, align);
    if (!out) return nullptr;
    std::memcpy(out, ptr, std::min(size, new_size));
    std::free(ptr);
  }
  // Old and new block count as live at the same moment, even when the
  // system resized in place.
  const std::uint64_t before = ALLOC_CURRENT.fetch_add(new_size, relaxed);
  ALLOC_CURRENT.fetch_sub(size, relaxed);
  raise_peak(before + new_size);
  return out;
}

}  // namespace ui_components::stats
