// Rasterizing a scene into the window buffer, in horizontal bands on several
// threads when the damaged rows hold enough pixels.
//
// The band threads are a persistent pool rather than threads started per
// frame: each worker keeps its per-thread glyph and advance caches from frame
// to frame, so a large redraw does not rasterize every glyph again. Which
// thread draws a band does not change a pixel: the caches hold the same
// glyphs whoever fills them.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <gfx/image.hpp>
#include <gfx/scene/resolve.hpp>
#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>

#include "image/occlusion.hpp"

namespace gfx::image::bands {
namespace {

using I64 = std::int64_t;
namespace resolve = scene::resolve;

Rect scaled(const Rect& r, float sx, float sy) { return {r.x * sx, r.y * sy, r.w * sx, r.h * sy}; }

// Workers that run the bands of one frame beside the calling thread.
//
// BandPool: one per process (pool()), its workers started as frames first
// need them and kept. Any thread may call run(); frames run one at a time, so
// a second caller blocks until the first frame has returned. run() blocks its
// caller until every band is done, draws bands itself meanwhile, and raises
// the first band's failure on the caller's thread afterwards. Workers only
// ever run bands, sleep between frames and never call run(). The destructor,
// at process exit, wakes and joins them; no frame may be running then.
class BandPool {
 public:
  ~BandPool() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // Runs job(i) for every i in [0, n) and returns when all are done; the
  // calling thread takes part. The first failure is raised afterwards.
  void run(std::size_t n, const std::function<void(std::size_t)>& job) {
    std::lock_guard one_frame(frame_);
    grow(n - 1);
    {
      std::lock_guard lock(m_);
      job_ = &job;
      next_ = 0;
      total_ = n;
      done_ = 0;
      failure_ = nullptr;
    }
    work_.notify_all();
    std::unique_lock lock(m_);
    take_bands(lock);
    finished_.wait(lock, [&] { return done_ == total_; });
    job_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // A thread the platform refuses leaves its bands to the others.
  void grow(std::size_t want) {
    while (workers_.size() < want) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  void take_bands(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < total_) {
      const std::size_t i = next_++;
      const auto* job = job_;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*job)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed && !failure_) failure_ = failed;
      if (++done_ == total_) finished_.notify_all();
    }
  }

  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || (job_ && next_ < total_); });
      if (stop_) return;
      take_bands(lock);
    }
  }

  std::mutex frame_;  // one frame at a time
  std::mutex m_;
  std::condition_variable work_, finished_;
  std::vector<std::thread> workers_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t next_ = 0, total_ = 0, done_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
};

BandPool& pool() {
  static BandPool p;
  return p;
}

}  // namespace

namespace {

std::atomic<bool> occlusion_on{true};

// One resolved primitive kept until the whole scene is resolved, with the
// clip in force in pixels.
struct Item {
  resolve::Prim prim;
  Rect clip;
  std::shared_ptr<const raster::SpanMask> mask;
  Rect bounds;  // a polygon's, in pixels
};

// A box of pixels that item `by` sets to one solid value.
struct Solid {
  draw::PixelBox box;
  std::size_t by;
};

bool meets(const draw::PixelBox& a, const draw::PixelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Whole pixels around r, with a pixel to spare.
draw::PixelBox around(const Rect& r, float grow) {
  return {tarn::sat_floor<I64>(r.x - grow) - 1, tarn::sat_floor<I64>(r.y - grow) - 1,
          tarn::sat_ceil<I64>(r.x + r.w + grow) + 1, tarn::sat_ceil<I64>(r.y + r.h + grow) + 1};
}

// fmin and fmax (a NaN gives the other operand) as comparisons, which the
// compiler keeps inline: the library calls cost more than the rest of a walk
// over a polygon's points.
float least(float a, float b) { return b < a || a != a ? b : a; }
float most(float a, float b) { return b > a || a != a ? b : a; }

// Scales the points to pixels and returns their bounds.
Rect scale_to_pixels(raster::Polylines& polys, float sx, float sy) {
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (auto& pl : polys) {
    for (geom::Vec2& p : pl) {
      p = {p.x * sx, p.y * sy};
      if (!any) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        any = true;
      }
      x0 = least(x0, p.x);
      y0 = least(y0, p.y);
      x1 = most(x1, p.x);
      y1 = most(y1, p.y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool meets(const Rect& r, const Rect& clip) {
  const Rect both = overlap(r, clip);
  return both.w > 0 && both.h > 0;
}

// Whether a primitive may paint a pixel inside the clip (in pixels): those
// wholly outside it, most of the scene when a few cells are redrawn, are not
// kept. A fill paints pixel centres in its rectangle, an outline stays within
// its line's width of it (a one-pixel one reaches a pixel before it when
// narrower than a pixel), a polygon within the pixels its bounds touch; text
// and images test their own bounds. `bounds` are a polygon's.
bool may_paint(const resolve::Prim& prim, const Rect& bounds, const Rect& clip, float sx, float sy,
               float line_width) {
  if (const auto* f = prim.get<resolve::Prim::Fill>()) return meets(scaled(f->rect, sx, sy), clip);
  if (const auto* b = prim.get<resolve::Prim::Border>()) {
    const Rect r = scaled(b->rect, sx, sy);
    const float g = line_width + 1;
    return meets({r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g}, clip);
  }
  if (prim.get<resolve::Prim::Polygons>()) {
    return meets({bounds.x - 1, bounds.y - 1, bounds.w + 2, bounds.h + 2}, clip);
  }
  return true;
}

}  // namespace

void set_occlusion(bool on) { occlusion_on.store(on, std::memory_order_relaxed); }

void raster_region(const scene::Scene& scene, draw::Framebuffer& fb, std::uint32_t zoom,
                   const Rect& region, std::optional<std::uint32_t> background) {
  if (!(region.w > 0 && region.h > 0)) return;
  const float sx = 2.0f * static_cast<float>(zoom), sy = 4.0f * static_cast<float>(zoom);
  const float bu = static_cast<float>(zoom) / 4.0f;
  const float line_width = bu * 1.4f;

  // The whole scene is resolved first: which pixels later opaque fills cover
  // is then known before anything beneath them is drawn.
  thread_local std::vector<Item> items;
  items.clear();
  resolve::MaskCache cache;
  resolve::resolve(
      scene, region,
      [&](resolve::Prim& prim, const resolve::ResolvedClip& clip) {
        const Rect clip_px = scaled(clip.rect, sx, sy);
        std::shared_ptr<const raster::SpanMask> mask =
            clip.paths.empty() ? nullptr : cache.get(clip, clip_px, sx, sy);
        Rect bounds;
        if (auto* p = prim.get<resolve::Prim::Polygons>()) bounds = scale_to_pixels(p->polys, sx, sy);
        if (!may_paint(prim, bounds, clip_px, sx, sy, line_width)) return;
        items.push_back({std::move(prim), clip_px, std::move(mask), bounds});
      },
      0.05f);

  // Every pixel's final value depends only on its own earlier values, and a
  // solid write forgets them: what lies beneath a later solid box may be
  // left undrawn by the operations that read fb.hidden.
  thread_local std::vector<Solid> solids;
  solids.clear();
  if (occlusion_on.load(std::memory_order_relaxed)) {
    // Small boxes save less than their test on every row costs.
    constexpr I64 worth = 1024;
    auto add = [&](const draw::PixelBox& b, std::size_t by) {
      if ((b.x1 - b.x0) * (b.y1 - b.y0) >= worth) solids.push_back({b, by});
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      const auto* f = it.prim.get<resolve::Prim::Fill>();
      if (!f || it.mask) continue;
      const Rect r = scaled(f->rect, sx, sy);
      if (f->radius > 0) {
        draw::PixelBox two[2];
        const std::size_t n = fb.solid_rounded(r, it.clip, f->color, f->radius * sy, two);
        for (std::size_t k = 0; k < n; ++k) add(two[k], i);
      } else if (const auto b = fb.solid_fill(overlap(r, it.clip), f->color)) {
        add(*b, i);
      }
    }
  }
  // The solid boxes of items after `first` that meet the pixels around
  // `near` (grown by `grow`), by x0.
  thread_local std::vector<draw::PixelBox> hidden;
  std::size_t later = 0;  // the first solid of an item after the current one
  auto hide = [&](std::size_t first, const Rect& near_rect, float grow) {
    hidden.clear();
    fb.hidden = {};
    while (later < solids.size() && solids[later].by < first) ++later;
    if (later == solids.size()) return;
    const draw::PixelBox near = around(near_rect, grow);
    for (std::size_t k = later; k < solids.size(); ++k) {
      if (meets(solids[k].box, near)) hidden.push_back(solids[k].box);
    }
    std::sort(hidden.begin(), hidden.end(),
              [](const draw::PixelBox& a, const draw::PixelBox& b) { return a.x0 < b.x0; });
    fb.hidden = hidden;
  };
  struct Unhide {
    draw::Framebuffer& fb;
    ~Unhide() { fb.hidden = {}; }
  } unhide{fb};

  const Rect region_px = scaled(region, sx, sy);
  if (background) {
    hide(0, region_px, 0);
    fb.clear(region_px, *background);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& it = items[i];
    const raster::SpanMask* mask = it.mask.get();
    fb.hidden = {};
    if (auto* f = it.prim.get<resolve::Prim::Fill>()) {
      const Rect r = scaled(f->rect, sx, sy);
      if (f->radius > 0) {
        hide(i + 1, overlap(r, it.clip), 0);
        fb.fill_rounded(r, it.clip, f->color, mask, f->radius * sy);
      } else {
        const Rect vis = overlap(r, it.clip);
        hide(i + 1, vis, 0);
        fb.fill(vis, f->color, mask);
      }
    } else if (auto* b = it.prim.get<resolve::Prim::Border>()) {
      const Rect r = scaled(b->rect, sx, sy);
      hide(i + 1, overlap(r, it.clip), line_width + 1);
      if (b->radius > 0) {
        fb.border_rounded(r, it.clip, b->color, mask, b->radius * sy, line_width);
      } else {
        fb.border(r, it.clip, b->color, mask);
      }
    } else if (auto* t = it.prim.get<resolve::Prim::Text>()) {
      // Glyphs keep to a line box, or a line beside it when proportional.
      const float line = sy * tarn::fmax(t->style.size, 1.0f);
      const Rect box{it.clip.x, t->pos.y * sy - line, it.clip.w, 3 * line};
      hide(i + 1, overlap(box, it.clip), 0);
      fb.text(t->text, it.clip, t->color, zoom, t->style, mask, t->pos.x * sx, t->pos.y * sy);
    } else if (auto* p = it.prim.get<resolve::Prim::Polygons>()) {
      hide(i + 1, later < solids.size() ? overlap(it.bounds, it.clip) : Rect{}, 0);
      fb.fill_polys(p->polys, p->color, p->even_odd, it.clip, mask);
    } else if (auto* im = it.prim.get<resolve::Prim::Image>()) {
      fb.image(scaled(im->rect, sx, sy), *im->bitmap, it.clip, mask, im->opacity);
    }
  }
  items.clear();
}

// thread_limit's bound.
constexpr std::uint32_t most_threads = 16;

std::uint32_t thread_limit() {
  std::uint32_t n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::uint32_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return std::min(n, most_threads);
}

std::uint32_t band_count(std::uint32_t rows, std::uint32_t width, std::uint32_t threads) {
  const std::uint64_t per = (std::uint64_t{rows} * width) >> 19;
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, per)));
}

std::vector<Band> plan(std::uint32_t width, std::uint32_t height, std::uint32_t zoom,
                       const Rect& damage, std::uint32_t threads) {
  const float ch = 4.0f * static_cast<float>(zoom);
  const I64 h = height;
  const I64 y0 = std::clamp<I64>(tarn::sat_floor<I64>(damage.y * ch), 0, h);
  const I64 y1 = std::clamp<I64>(tarn::sat_ceil<I64>((damage.y + damage.h) * ch), y0, h);
  const auto rows = static_cast<std::uint32_t>(y1 - y0);
  const std::uint32_t n = band_count(rows, width, threads);
  if (n == 1) return {Band{0, static_cast<std::int32_t>(height), damage}};
  const I64 band_rows = (I64{rows} + n - 1) / n;
  std::vector<Band> out;
  for (I64 first = y0; first < y1; first += band_rows) {
    const I64 end = std::min<I64>(first + band_rows, y1);
    // The damage limited to the band's rows, widened by one pixel row on each
    // side so that shapes across a band edge resolve the same in both.
    const float top = tarn::fmax(static_cast<float>(first - 1) / ch, damage.y);
    const float bottom = tarn::fmin(static_cast<float>(end + 1) / ch, damage.y + damage.h);
    out.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                   Rect{damage.x, top, tarn::fmax(damage.w, 0.0f), tarn::fmax(bottom - top, 0.0f)}});
  }
  return out;
}

void raster_into(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::uint32_t width,
                 std::uint32_t height, std::uint32_t zoom, const Rect& damage,
                 std::optional<std::uint32_t> background) {
  if (pixels.size() < std::size_t{width} * height) return;
  // The threads are asked of the system, a call that costs more than a
  // small redraw: only a damage with room for more than one band needs them.
  std::vector<Band> bands = plan(width, height, zoom, damage, most_threads);
  if (bands.size() > 1) bands = plan(width, height, zoom, damage, thread_limit());
  auto draw_band = [&](std::size_t i) {
    const Band& b = bands[i];
    draw::Framebuffer fb{
        pixels.subspan(std::size_t{static_cast<std::uint32_t>(b.first_row)} * width,
                       std::size_t{static_cast<std::uint32_t>(b.end_row - b.first_row)} * width),
        width, b.first_row, b.end_row, {}};
    raster_region(scene, fb, zoom, b.region, background);
  };
  if (bands.size() == 1) {
    draw_band(0);
    return;
  }
  pool().run(bands.size(), draw_band);
}

}  // namespace gfx::image::bands
