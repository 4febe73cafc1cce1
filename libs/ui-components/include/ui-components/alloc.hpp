#pragma once
// The counting allocator: hands every request to the system allocator and
// keeps process-wide byte counts for the statistics line. Linking the object
// library `ui_components_alloc` into an executable routes every global
// operator new/delete through it.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ui_components::stats {

// 0 until the first allocation through the counting allocator, then 1: tells
// readers that the counters below mean something.
extern std::atomic<std::uint8_t> ALLOC_ACTIVE;
// Bytes in live blocks, as their callers declared them.
extern std::atomic<std::uint64_t> ALLOC_CURRENT;
// The highest ALLOC_CURRENT has been; never decreases.
extern std::atomic<std::uint64_t> ALLOC_PEAK;

class CountingAlloc {
 public:
  // A new block of `size` bytes aligned to `align` (a power of two), or null.
  static void* alloc(std::size_t size, std::size_t align) noexcept;
  // As alloc, with the block filled with zeros.
  static void* alloc_zeroed(std::size_t size, std::size_t align) noexcept;
  // Releases a block that alloc returned for the same size and alignment.
  static void dealloc(void* ptr, std::size_t size, std::size_t align) noexcept;
  // A block of `new_size` bytes with the same alignment and contents, or null
  // with the old block untouched.
  static void* realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size) noexcept;
};

// Which system call serves a request of (size, alignment).
enum class SystemCall { Malloc, PosixMemalign, Refuse };
struct Route {
  SystemCall call;
  std::size_t alignment;  // passed to posix_memalign
  bool operator==(const Route&) const = default;
};
Route route_for(std::size_t size, std::size_t align) noexcept;

namespace detail {
// For the global operators, which keep a size header in front of each block:
// the system block is `block` bytes, of which `counted` are the caller's.
void* alloc_counted(std::size_t block, std::size_t counted, std::size_t align) noexcept;
void dealloc_counted(void* ptr, std::size_t counted) noexcept;
}  // namespace detail

}  // namespace ui_components::stats
