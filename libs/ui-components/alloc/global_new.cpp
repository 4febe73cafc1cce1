// Replaces every form of the global operator new and delete, so that every
// heap allocation of the process goes through the counting allocator. Built
// as an object library: linked into an executable, these definitions always
// take the place of the C++ runtime's (and of a sanitizer runtime's).
//
// Unsized deletes carry no size, yet the counters must drop by exactly what
// was added. Each block therefore starts with a header holding the caller's
// size; the header is max(16, alignment) bytes so the caller's pointer keeps
// its alignment, and only the caller's bytes are counted.
#include <cstring>
#include <new>

#include "ui-components/alloc.hpp"

namespace {

namespace detail = ui_components::stats::detail;

constexpr std::size_t kHeader = 16;

std::size_t pad_for(std::size_t align) noexcept { return align > kHeader ? align : kHeader; }

void* allocate(std::size_t size, std::size_t align) noexcept {
  const std::size_t pad = pad_for(align);
  if (size > static_cast<std::size_t>(-1) - pad) return nullptr;
  auto* base = static_cast<unsigned char*>(detail::alloc_counted(size + pad, size, align));
  if (!base) return nullptr;
  unsigned char* user = base + pad;
  std::memcpy(user - sizeof size, &size, sizeof size);
  return user;
}

void release(void* ptr, std::size_t align) noexcept {
  if (!ptr) return;
  auto* user = static_cast<unsigned char*>(ptr);
  std::size_t size;
  std::memcpy(&size, user - sizeof size, sizeof size);
  detail::dealloc_counted(user - pad_for(align), size);
}

// The throwing forms: ask the new-handler for memory until it gives up.
void* allocate_or_throw(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = allocate(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t size, std::size_t align) noexcept {
  try {
    return allocate_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

std::size_t al(std::align_val_t a) noexcept { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 1); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 1); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, 1); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, al(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, al(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size, al(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size, al(a));
}

// The header's size is what was counted, so sized forms use it as well.
void operator delete(void* p) noexcept { release(p, 1); }
void operator delete[](void* p) noexcept { release(p, 1); }
void operator delete(void* p, std::size_t) noexcept { release(p, 1); }
void operator delete[](void* p, std::size_t) noexcept { release(p, 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, 1); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, 1); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, al(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, al(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, al(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, al(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, al(a)); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, al(a)); }
