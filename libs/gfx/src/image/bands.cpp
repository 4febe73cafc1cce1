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
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <gfx/image.hpp>
#include <gfx/scene/resolve.hpp>
#include <tarn/saturate.hpp>

namespace gfx::image::bands {
namespace {

using I64 = std::int64_t;
namespace resolve = scene::resolve;

Rect scaled(const Rect& r, float sx, float sy) { return {r.x * sx, r.y * sy, r.w * sx, r.h * sy}; }

Rect intersect(const Rect& p, const Rect& q) {
  const float left = std::fmax(p.x, q.x), top = std::fmax(p.y, q.y);
  return {left, top, std::fmax(std::fmin(p.x + p.w, q.x + q.w) - left, 0.0f),
          std::fmax(std::fmin(p.y + p.h, q.y + q.h) - top, 0.0f)};
}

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

void raster_region(const scene::Scene& scene, draw::Framebuffer& fb, std::uint32_t zoom,
                   const Rect& region) {
  if (!(region.w > 0 && region.h > 0)) return;
  const float sx = 2.0f * static_cast<float>(zoom), sy = 4.0f * static_cast<float>(zoom);
  const float bu = static_cast<float>(zoom) / 4.0f;
  resolve::MaskCache cache;
  resolve::resolve(
      scene, region,
      [&](resolve::Prim& prim, const resolve::ResolvedClip& clip) {
        const Rect clip_px = scaled(clip.rect, sx, sy);
        const std::shared_ptr<const raster::SpanMask> held =
            clip.paths.empty() ? nullptr : cache.get(clip, clip_px, sx, sy);
        const raster::SpanMask* mask = held.get();
        if (auto* f = prim.get<resolve::Prim::Fill>()) {
          const Rect r = scaled(f->rect, sx, sy);
          if (f->radius > 0) {
            fb.fill_rounded(r, clip_px, f->color, mask, f->radius * sy);
          } else {
            fb.fill(intersect(r, clip_px), f->color, mask);
          }
        } else if (auto* b = prim.get<resolve::Prim::Border>()) {
          const Rect r = scaled(b->rect, sx, sy);
          if (b->radius > 0) {
            fb.border_rounded(r, clip_px, b->color, mask, b->radius * sy, bu * 1.4f);
          } else {
            fb.border(r, clip_px, b->color, mask);
          }
        } else if (auto* t = prim.get<resolve::Prim::Text>()) {
          fb.text(t->text, clip_px, t->color, zoom, t->style, mask, t->pos.x * sx, t->pos.y * sy);
        } else if (auto* p = prim.get<resolve::Prim::Polygons>()) {
          raster::Polylines polys = std::move(p->polys);
          for (auto& pl : polys) {
            for (auto& pt : pl) pt = {pt.x * sx, pt.y * sy};
          }
          fb.fill_polys(polys, p->color, p->even_odd, clip_px, mask);
        } else if (auto* im = prim.get<resolve::Prim::Image>()) {
          fb.image(scaled(im->rect, sx, sy), *im->bitmap, clip_px, mask, im->opacity);
        }
      },
      0.05f);
}

std::uint32_t thread_limit() {
  std::uint32_t n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::uint32_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return std::min<std::uint32_t>(n, 16);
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
    const float top = std::fmax(static_cast<float>(first - 1) / ch, damage.y);
    const float bottom = std::fmin(static_cast<float>(end + 1) / ch, damage.y + damage.h);
    out.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                   Rect{damage.x, top, std::fmax(damage.w, 0.0f), std::fmax(bottom - top, 0.0f)}});
  }
  return out;
}

void raster_into(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::uint32_t width,
                 std::uint32_t height, std::uint32_t zoom, const Rect& damage) {
  if (pixels.size() < std::size_t{width} * height) return;
  const std::vector<Band> bands = plan(width, height, zoom, damage, thread_limit());
  auto draw_band = [&](std::size_t i) {
    const Band& b = bands[i];
    draw::Framebuffer fb{
        pixels.subspan(std::size_t{static_cast<std::uint32_t>(b.first_row)} * width,
                       std::size_t{static_cast<std::uint32_t>(b.end_row - b.first_row)} * width),
        width, b.first_row, b.end_row};
    raster_region(scene, fb, zoom, b.region);
  };
  if (bands.size() == 1) {
    draw_band(0);
    return;
  }
  pool().run(bands.size(), draw_band);
}

}  // namespace gfx::image::bands
