#pragma once
// Hooks for the font tests: the process-wide font state is otherwise only ever
// appended to. Resetting keeps every font alive (threads may hold faces over
// their bytes) and only forgets it.
#include <cstddef>
#include <string>
#include <vector>

namespace gfx::font::testing {

// This thread's cell glyph cache.
void clear_cell_cache();
std::size_t cell_cache_size();

// The registry, the bold links and this thread's advance and glyph caches.
void reset_shape();
std::size_t advance_cache_size();
std::size_t prop_cache_size();
void clear_prop_cache();

// The fallback chain; the next use creates it anew and reads the environment.
void reset_chain();
std::vector<std::string> loaded_paths();
std::vector<std::string> candidates();
std::size_t memo_size();

inline void reset_all() {
  clear_cell_cache();
  reset_shape();
  reset_chain();
}

}  // namespace gfx::font::testing
