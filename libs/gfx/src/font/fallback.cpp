// The fallback font chain, fc-match, and the rasterizing of fallback glyphs.
#include <gfx/font/fallback.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tarn/text.hpp>
#include <tarn/utf8.hpp>

#include "font/font_file.hpp"
#include "font/testing.hpp"

extern char** environ;

namespace gfx::font::fallback {

// --- LazyFont --------------------------------------------------------------

LazyFont::LazyFont(std::unique_ptr<const detail::FontFile> file) : file_(std::move(file)) {}
LazyFont::~LazyFont() = default;

std::uint16_t LazyFont::glyph_id(char32_t ch) const {
  return static_cast<std::uint16_t>(file_->glyph_id(ch));
}
std::int16_t LazyFont::ascender() const { return file_->ascender(); }
std::int16_t LazyFont::descender() const { return file_->descender(); }
std::optional<std::uint16_t> LazyFont::advance(std::uint16_t glyph) const {
  return file_->advance(glyph);
}

GlyphRaster LazyFont::rasterize(char32_t ch, float size) const {
  const std::uint16_t g = glyph_id(ch);
  const float s = size / static_cast<float>(ascender() - descender());
  const float p = s * static_cast<float>(ascender());
  const float advance = s * static_cast<float>(file_->advance(g).value_or(0));
  return file_->raster(g, s, advance, p);
}

namespace {

// Parses face 0 of a fallback font. Glyphs are scaled by the line height
// (ascender minus descender): a font without a positive one would draw
// unbounded or mirrored glyphs and negative advances, so it counts as
// unparsable.
std::unique_ptr<const LazyFont> parse_lazy(std::span<const std::uint8_t> bytes) {
  auto parsed = detail::FontFile::parse(bytes, /*owned=*/true);
  if (!parsed) return nullptr;
  if ((*parsed)->ascender() <= (*parsed)->descender()) return nullptr;
  return std::make_unique<const LazyFont>(std::move(*parsed));
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !tarn::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

const char* const CANDIDATES[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
};

constexpr const char* REGISTERED = "<registered>";

// Reads a whole file of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || data.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return data;
}

bool is_last_resort(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  constexpr std::string_view want = "lastresort";
  if (stem.size() != want.size()) return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// --- The chain ---------------------------------------------------------------

// Reads and parses a font file for the chain: nothing when it cannot be read,
// is larger than MAX_FILE_BYTES or holds no usable font. Runs without the
// chain's lock.
std::unique_ptr<const LazyFont> read_font(const std::string& path) {
  if (path.find('\0') != std::string::npos) return nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    return nullptr;
  }
  auto bytes = read_file(path, MAX_FILE_BYTES);
  if (!bytes) return nullptr;
  if (env_text("GFX_DEBUG_FALLBACK")) {
    fmt::print(stderr, "fallback: loading {} ({} MB)\n", path,
               static_cast<std::uint64_t>(st.st_size) >> 20);
  }
  return parse_lazy(*bytes);
}

}  // namespace

struct Chain {
  std::vector<std::pair<std::string, const LazyFont*>> loaded;
  std::deque<std::string> candidates;
  std::unordered_map<char32_t, std::optional<std::size_t>> memo;
  // Searches running without the lock. While one runs, a miss of another is
  // not remembered: the font that has it may be on its way in.
  std::size_t searching = 0;

  static Chain create() {
    Chain c;
    if (auto first = env_text("GFX_FALLBACK_FONT")) c.candidates.push_back(std::move(*first));
    for (const char* p : CANDIDATES) c.candidates.emplace_back(p);
    return c;
  }

  bool has(std::optional<std::size_t> index, char32_t ch) const {
    return index && loaded[*index].second->glyph_id(ch) != 0;
  }

  // The first loaded font with a glyph for ch.
  std::optional<std::size_t> first_with(char32_t ch) const {
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      if (has(i, ch)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> find(const std::string& path) const {
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      if (loaded[i].first == path) return i;
    }
    return std::nullopt;
  }

  const LazyFont* font(std::optional<std::size_t> index) const {
    return index ? loaded[*index].second : nullptr;
  }
};

namespace chain {
namespace {

// The process-wide chain behind its mutex, created on first use. Fonts are
// never freed: the test reset moves them to `retired` and counts a new
// generation, so that a search still running drops what it finds.
struct Shared {
  std::mutex mutex;
  std::optional<Chain> chain;
  std::vector<const LazyFont*> retired;
  std::uint64_t generation = 0;

  Chain& get() {
    if (!chain) chain = Chain::create();
    return *chain;
  }
};

Shared& CHAIN() {
  static Shared* const s = new Shared;
  return *s;
}

// One search for a character that neither the memo nor a loaded font
// answers. The lock is held only to look at and change the chain; fc-match
// and reading and parsing font files run without it, so that lookups on
// other threads (of memoised characters above all) never wait for them.
class Search {
 public:
  Search(Shared& shared, std::unique_lock<std::mutex>& lock, char32_t ch)
      : shared_(shared), lock_(lock), ch_(ch), generation_(shared.generation) {
    ++shared_.get().searching;
  }

  // Ends with the lock held.
  const LazyFont* run() {
    lock_.unlock();
    std::optional<std::size_t> answer;
    if (auto path = fc_match_file(ch_); path && !is_last_resort(*path)) answer = load(*path);
    while (!answer) {
      lock_.lock();
      if (!current() || shared_.get().candidates.empty()) break;
      const std::string path = std::move(shared_.get().candidates.front());
      shared_.get().candidates.pop_front();
      lock_.unlock();
      answer = load(path);
    }
    if (!lock_.owns_lock()) lock_.lock();
    if (!current()) return nullptr;
    Chain& c = shared_.get();
    --c.searching;
    // Another thread may have found it, or loaded a font that has it.
    if (auto it = c.memo.find(ch_); it != c.memo.end()) return c.font(it->second);
    if (!answer) answer = c.first_with(ch_);
    if (c.memo.size() < MEMO_LIMIT && (answer || c.searching == 0)) c.memo.emplace(ch_, answer);
    return c.font(answer);
  }

 private:
  bool current() const { return shared_.chain && shared_.generation == generation_; }

  // Chain::load: the index of the font loaded from `path`, loading it first
  // if need be, when that font has a glyph for the character. Called and
  // returns without the lock. Two threads may read the same file; the first
  // to come back keeps its font.
  std::optional<std::size_t> load(const std::string& path) {
    {
      std::lock_guard relock(lock_);
      if (!current()) return std::nullopt;
      const Chain& c = shared_.get();
      if (auto i = c.find(path)) return c.has(i, ch_) ? i : std::nullopt;
      if (c.loaded.size() >= MAX_LOADED) return std::nullopt;
    }
    auto font = read_font(path);
    if (!font) return std::nullopt;
    std::lock_guard relock(lock_);
    if (!current()) return std::nullopt;
    Chain& c = shared_.get();
    std::optional<std::size_t> i = c.find(path);
    if (!i) {
      if (c.loaded.size() >= MAX_LOADED) return std::nullopt;
      c.loaded.emplace_back(path, font.release());  // loaded fonts live until the process ends
      i = c.loaded.size() - 1;
    }
    return c.has(i, ch_) ? i : std::nullopt;
  }

  Shared& shared_;
  std::unique_lock<std::mutex>& lock_;
  char32_t ch_;
  std::uint64_t generation_;
};

}  // namespace
}  // namespace chain

std::optional<std::string> fc_match_file(char32_t ch) {
  std::string prog = "fc-match", f = "-f", fmt_arg = "%{file}";
  std::string charset = fmt::format(":charset={:x}", static_cast<std::uint32_t>(ch));
  char* argv[] = {prog.data(), f.data(), fmt_arg.data(), charset.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe goes to standard output first: when our own standard streams are
  // closed the pipe may itself be fd 0 or 2, which the /dev/null opens replace.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "fc-match", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  } out{fds[0]};
  if (rc != 0) return std::nullopt;

  const auto kill_and_reap = [pid] {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == ECHILD) return std::nullopt;  // reaped elsewhere: nothing to kill
    if (w < 0 || std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  // The child has exited, so what it wrote is in the pipe; do not wait for
  // anything it may have left running with the pipe open.
  ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buf[4096];
  while (text.size() < sizeof buf) {
    const ssize_t n = ::read(out.fd, buf, sizeof buf - text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!tarn::utf8::valid(text)) return std::nullopt;
  const std::string_view path = tarn::text::trim(text);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

const LazyFont* glyph_source(char32_t ch) {
  auto& shared = chain::CHAIN();
  std::unique_lock lock(shared.mutex);
  Chain& c = shared.get();
  if (auto it = c.memo.find(ch); it != c.memo.end()) return c.font(it->second);
  if (auto i = c.first_with(ch)) {
    if (c.memo.size() < MEMO_LIMIT) c.memo.emplace(ch, i);
    return c.font(i);
  }
  // A full memo stops every new search: only loaded fonts serve from here.
  if (c.memo.size() >= MEMO_LIMIT) return nullptr;
  return chain::Search(shared, lock, ch).run();
}

error::Result<void> register_fallback(std::span<const std::uint8_t> bytes) {
  using error::Error;
  auto font = parse_lazy(bytes);
  if (!font) return tarn::err(Error::InvalidInput("fallback font parse"));
  auto& shared = chain::CHAIN();
  std::lock_guard lock(shared.mutex);
  Chain& c = shared.get();
  if (c.loaded.size() >= MAX_LOADED) {
    return tarn::err(
        Error::InvalidInput(fmt::format("at most {} fallback fonts can be loaded", MAX_LOADED)));
  }
  c.loaded.emplace_back(REGISTERED, font.get());
  font.release();
  std::erase_if(c.memo, [](const auto& e) { return !e.second.has_value(); });
  return {};
}

}  // namespace gfx::font::fallback

namespace gfx::font::testing {

void reset_chain() {
  auto& shared = fallback::chain::CHAIN();
  std::lock_guard lock(shared.mutex);
  if (shared.chain) {
    for (auto& [path, font] : shared.chain->loaded) shared.retired.push_back(font);
  }
  shared.chain.reset();
  ++shared.generation;
}

std::vector<std::string> loaded_paths() {
  auto& shared = fallback::chain::CHAIN();
  std::lock_guard lock(shared.mutex);
  std::vector<std::string> out;
  for (auto& [path, font] : shared.get().loaded) out.push_back(path);
  return out;
}

std::vector<std::string> candidates() {
  auto& shared = fallback::chain::CHAIN();
  std::lock_guard lock(shared.mutex);
  const auto& c = shared.get().candidates;
  return {c.begin(), c.end()};
}

std::size_t memo_size() {
  auto& shared = fallback::chain::CHAIN();
  std::lock_guard lock(shared.mutex);
  return shared.get().memo.size();
}

}  // namespace gfx::font::testing
