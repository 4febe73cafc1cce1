// Text widths against glibc's wcswidth, and cell glyphs cold and warm.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cwchar>
#include <string>

#include <gfx/font.hpp>

namespace {

// Latin, accented Latin, box drawing, CJK and emoji, as a file listing shows.
std::string mixed_text() {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += "report-2024.pdf  r\xC3\xA9sum\xC3\xA9 \xE2\x94\x82 \xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9 "
         "\xF0\x9F\x93\x81 caf\xC3\xA9 \xE2\x96\x88\xE2\x96\x88 12.5 MiB  ";
  }
  return s;
}

void BM_StrCells(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(gfx::font::str_cells(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrCells);

// The same text already decoded: wcswidth does not decode UTF-8 itself.
void BM_Wcswidth(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string text = mixed_text();
  std::wstring wide(text.size(), L'\0');
  std::mbstate_t st{};
  const char* src = text.c_str();
  wide.resize(std::mbsrtowcs(wide.data(), &src, wide.size(), &st));
  int check = wcswidth(wide.c_str(), wide.size());
  if (check < 0) state.SkipWithError("wcswidth refused the text");
  for (auto _ : state) benchmark::DoNotOptimize(wcswidth(wide.c_str(), wide.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["cells"] = check;
  state.counters["str_cells"] = gfx::font::str_cells(text);
}
BENCHMARK(BM_Wcswidth);

// Rasterizing without the glyph cache: all printable ASCII at zoom 8.
void BM_RasterizeCellCold(benchmark::State& state) {
  const gfx::font::Zoom zoom(8);
  for (auto _ : state) {
    for (char32_t ch = 0x21; ch < 0x7F; ++ch) benchmark::DoNotOptimize(gfx::font::rasterize_cell(ch, zoom));
  }
  state.SetItemsProcessed(state.iterations() * 94);
}
BENCHMARK(BM_RasterizeCellCold);

// The warm path: styled glyphs found in this thread's cache.
void BM_CellCoverageWarm(benchmark::State& state) {
  const gfx::font::Zoom zoom(8);
  for (char32_t ch = 0x21; ch < 0x7F; ++ch) gfx::font::cell_coverage_styled(ch, zoom, {});
  for (auto _ : state) {
    for (char32_t ch = 0x21; ch < 0x7F; ++ch) {
      benchmark::DoNotOptimize(gfx::font::cell_coverage_styled(ch, zoom, {}));
    }
  }
  state.SetItemsProcessed(state.iterations() * 94);
}
BENCHMARK(BM_CellCoverageWarm);

}  // namespace

BENCHMARK_MAIN();
