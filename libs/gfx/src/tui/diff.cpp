// Which cells of a new frame have to be written: the cells that differ from
// the last frame's, widened so that both halves of a two-cell character go
// out together. An unchanged frame is the common case, so the comparison
// runs over whole vectors of both grids at close to the speed of reading
// memory.
#include <gfx/tui.hpp>

#include <bit>
#include <cstddef>
#include <cstring>

#include <gfx/font.hpp>

namespace gfx::tui {

namespace {

using scene::TextStyle;

// The lanes below rest on this layout: the character, the style's size, its
// font and flags, two bytes of padding, then the two colours.
static_assert(sizeof(Cell) == 48 && sizeof(TextStyle) == 12);
static_assert(offsetof(Cell, ch) == 0 && offsetof(Cell, style) == 4);
static_assert(offsetof(TextStyle, size) == 0 && offsetof(TextStyle, font) == 4 &&
              offsetof(TextStyle, bold) == 6 && offsetof(TextStyle, italic) == 7 &&
              offsetof(TextStyle, underline) == 8 && offsetof(TextStyle, dim) == 9);
static_assert(offsetof(Cell, fg) == 16 && offsetof(Cell, bg) == 32);
static_assert(2 * sizeof(Cell) == 96);

// Two cells are three 32-byte vectors: the head and fg of the first; its bg
// and the head of the second; the fg and bg of the second. A head holds
// integers compared bit for bit (the character, the font and the flags,
// without the padding) and the size, a float compared by value.
using U8 = std::uint32_t __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using F8 = float __attribute__((vector_size(32)));
constexpr std::uint32_t FLAGS = std::endian::native == std::endian::little ? 0x0000FFFFu : 0xFFFF0000u;
constexpr U8 INTS0 = {~0u, 0, ~0u, FLAGS, 0, 0, 0, 0};
constexpr I8 FLOATS0 = {0, -1, 0, 0, -1, -1, -1, -1};
constexpr U8 INTS1 = {0, 0, 0, 0, ~0u, 0, ~0u, FLAGS};
constexpr I8 FLOATS1 = {-1, -1, -1, -1, 0, -1, 0, 0};

// Adds to `acc` the difference of two pairs of cells: all zero exactly when
// both pairs are equal as Cell's == says (floats by value, so a NaN never
// equals itself and -0 equals +0). No vector crosses a call: in the
// baseline instruction set that would change the calling convention.
void add_difference(I8& acc, const Cell* a, const Cell* b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t v = 0; v < 3; ++v) {
    U8 ia, ib;
    F8 fa, fb;
    std::memcpy(&ia, pa + 32 * v, sizeof ia);
    std::memcpy(&ib, pb + 32 * v, sizeof ib);
    std::memcpy(&fa, pa + 32 * v, sizeof fa);
    std::memcpy(&fb, pb + 32 * v, sizeof fb);
    const U8 ints = v == 0 ? INTS0 : v == 1 ? INTS1 : U8{};
    const I8 floats = v == 0 ? FLOATS0 : v == 1 ? FLOATS1 : ~I8{};
    acc |= reinterpret_cast<I8>((ia ^ ib) & ints) | (~(fa == fb) & floats);
  }
}

bool any(const I8& v) {
  std::uint64_t h[4];
  std::memcpy(h, &v, sizeof h);
  return (h[0] | h[1] | h[2] | h[3]) != 0;
}

void mark(std::uint64_t* words, std::size_t i) { words[i >> 6] |= std::uint64_t{1} << (i & 63); }

// Sets the bit of every cell that differs. Eight cells are tested at once:
// in an unchanged stretch that is the only test, and a stretch that changed
// is compared again cell by cell with ==. Built for AVX2 too, where the
// vectors are one register each.
__attribute__((target_clones("avx2", "default"))) void mark_changed(const Cell* a, const Cell* b,
                                                                    std::size_t n,
                                                                    std::uint64_t* words) {
  constexpr std::size_t BLOCK = 8;
  std::size_t base = 0;
  for (; base + BLOCK <= n; base += BLOCK) {
    I8 acc = {};
    for (std::size_t k = 0; k < BLOCK; k += 2) add_difference(acc, a + base + k, b + base + k);
    if (!any(acc)) continue;
    for (std::size_t k = base; k < base + BLOCK; ++k) {
      if (!(a[k] == b[k])) mark(words, k);
    }
  }
  for (; base < n; ++base) {
    if (!(a[base] == b[base])) mark(words, base);
  }
}

bool wide(char32_t ch) { return ch != 0 && font::char_cells(ch) == 2; }

}  // namespace

DirtyFlags::DirtyFlags(std::size_t n, bool all) : n_(n), words_((n + 63) / 64, all ? ~std::uint64_t{0} : 0) {
  if (all && n % 64 != 0) words_.back() = (std::uint64_t{1} << (n % 64)) - 1;
}

std::size_t DirtyFlags::next(std::size_t from) const {
  if (from >= n_) return n_;
  std::size_t w = from >> 6;
  std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (from & 63));
  while (bits == 0) {
    if (++w == words_.size()) return n_;
    bits = words_[w];
  }
  return (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
}

std::vector<bool> DirtyFlags::flags() const {
  std::vector<bool> out(n_);
  for (std::size_t i = next(0); i < n_; i = next(i + 1)) out[i] = true;
  return out;
}

DirtyFlags diff_cells(std::span<const Cell> old_grid, std::span<const Cell> new_grid) {
  const std::size_t n = new_grid.size();
  if (old_grid.size() != n) return DirtyFlags(n, true);
  DirtyFlags dirty(n);
  mark_changed(old_grid.data(), new_grid.data(), n, dirty.words_.data());

  // In index order over the flags as they stand when reached: a flag set
  // ahead is visited in its turn, one set behind is not.
  auto& words = dirty.words_;
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::uint64_t pending = words[w];
    while (pending != 0) {
      const int b = std::countr_zero(pending);
      const std::size_t i = (w << 6) + static_cast<std::size_t>(b);
      // Writing a cell that holds, or held, the left half of a two-cell
      // character changes its right half on the screen too.
      if (i + 1 < n && (wide(new_grid[i].ch) || wide(old_grid[i].ch))) dirty.set(i + 1);
      // A right half, or a cell right of a two-cell character, is written
      // together with the cells to its left that share a character with it
      // on the screen. A clean cell is the same in both grids.
      for (std::size_t j = i; j > 0 && !dirty[j - 1] && (new_grid[j].ch == 0 || wide(new_grid[j - 1].ch)); --j)
        dirty.set(j - 1);
      pending = b == 63 ? 0 : words[w] & (~std::uint64_t{0} << (b + 1));
    }
  }
  return dirty;
}

}  // namespace gfx::tui
