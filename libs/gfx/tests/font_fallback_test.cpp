// The fallback chain: registered fonts, fc-match, candidates, the memo.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gfx/font.hpp>
#include <gfx/font/fallback.hpp>

#include "font_test_util.hpp"

namespace {

namespace font = gfx::font;
namespace fallback = gfx::font::fallback;
namespace testing_hooks = gfx::font::testing;

const char* const SYSTEM_CANDIDATES[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
};

constexpr char32_t NOWHERE = 0xF0000;  // private use: no font has it
constexpr char32_t GRIN = 0x1F600;     // in Noto Emoji

class Fallback : public ::testing::Test {
 protected:
  font_test::ResetFonts reset;
  font_test::TempDir dir;
  font_test::EnvVar path{"PATH", dir.path() + ":/usr/bin:/bin"};
  font_test::EnvVar env_font{"GFX_FALLBACK_FONT", std::nullopt};
  font_test::EnvVar debug{"GFX_DEBUG_FALLBACK", std::nullopt};
  const std::vector<std::uint8_t> emoji = font_test::asset_bytes("NotoEmoji_400Regular.ttf");

  // A fake fc-match that logs its arguments and prints `answer`.
  void fake_fc_match(const std::string& answer, int status = 0) {
    ::setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);
    dir.script("fc-match", "echo \"$@\" >> '" + log() + "'\nprintf '%s' '" + answer +
                               "'\nexit " + std::to_string(status));
  }
  std::string log() const { return dir.file("fc-match.log"); }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Nothing named fc-match can be found.
  void no_fc_match() { ::setenv("PATH", dir.file("empty").c_str(), 1); }
};

std::vector<std::string> existing(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& p) { return !std::filesystem::exists(p); });
  return paths;
}

TEST_F(Fallback, RegisteredFontServesWithoutFcMatch) {
  fake_fc_match("/nonexistent.ttf");
  ASSERT_TRUE(fallback::register_fallback(emoji));
  const fallback::LazyFont* f = fallback::glyph_source(GRIN);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->glyph_id(GRIN), 0);
  EXPECT_EQ(fallback::glyph_source(GRIN), f);
  EXPECT_EQ(testing_hooks::loaded_paths(), std::vector<std::string>{"<registered>"});
  EXPECT_TRUE(runs().empty());

  // The cell font lacks it, so the cell glyph comes from the fallback font.
  const auto px = font::rasterize_cell(GRIN, font::Zoom(4));
  ASSERT_EQ(px.size(), 16u * 16u);
  EXPECT_GT(std::count_if(px.begin(), px.end(), [](auto v) { return v > 128; }), 15);

  const auto space = f->rasterize(U' ', 16);
  EXPECT_EQ(space.width, 0u);
  EXPECT_EQ(space.height, 0u);
  EXPECT_TRUE(space.coverage.empty());
  EXPECT_GT(space.advance, 0.0f);

  // The glyph sits in a box whose line (ascender to descender) is 32 pixels.
  const auto g = f->rasterize(GRIN, 32);
  EXPECT_GT(g.width, 20u);
  EXPECT_GT(g.height, 20u);
  EXPECT_LE(g.height, 34u);
  EXPECT_EQ(g.coverage.size(), std::size_t{g.width} * g.height);
  EXPECT_NEAR(g.advance, 32.0f * static_cast<float>(*f->advance(f->glyph_id(GRIN))) /
                             static_cast<float>(f->ascender() - f->descender()),
              1e-3f);
}

TEST_F(Fallback, FcMatchNamesTheFile) {
  const std::string file = font_test::asset("NotoEmoji_400Regular.ttf");
  fake_fc_match("  " + file + " \n");
  const fallback::LazyFont* f = fallback::glyph_source(GRIN);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(testing_hooks::loaded_paths(), std::vector<std::string>{file});
  EXPECT_EQ(runs(), std::vector<std::string>{"-f %{file} :charset=1f600"});
  // Found fonts are asked before fc-match runs again.
  EXPECT_NE(fallback::glyph_source(0x1F601), nullptr);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Fallback, FcMatchAnswers) {
  struct Case {
    const char* output;
    int status;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/a/b.ttf", 0, "/a/b.ttf"},
      {"\n\t /a/b c.ttf \n", 0, "/a/b c.ttf"},
      {"/a/b.ttf", 1, std::nullopt},
      {"", 0, std::nullopt},
      {"  \n", 0, std::nullopt},
      {"/a/\xff.ttf", 0, std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    fake_fc_match(c.output, c.status);
    EXPECT_EQ(fallback::fc_match_file(U'x'), c.path) << c.output;
  }
  EXPECT_EQ(runs().back(), "-f %{file} :charset=78");
  no_fc_match();
  EXPECT_EQ(fallback::fc_match_file(U'x'), std::nullopt);
}

// Started with standard output and error closed, the pipe takes fds 1 and 2;
// fc-match's output must still reach us.
TEST_F(Fallback, FcMatchWithOurStandardStreamsClosed) {
  fake_fc_match("/a/b.ttf");
  const int out = ::dup(1), err = ::dup(2);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  ::close(1);
  ::close(2);
  const auto path = fallback::fc_match_file(U'x');
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  EXPECT_EQ(path, std::optional<std::string>("/a/b.ttf"));
}

TEST_F(Fallback, HangingFcMatchIsKilledAfterTwoSeconds) {
  dir.script("fc-match", "echo $$ > '" + dir.file("pid") + "'\nexec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fallback::fc_match_file(U'x'), std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 10.0);
  pid_t pid = 0;
  std::ifstream(dir.file("pid")) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
}

// A search runs fc-match without the chain's lock: while one thread waits for
// a slow fc-match, another finds a memoised character at once.
TEST_F(Fallback, SlowFcMatchDoesNotHoldUpMemoisedCharacters) {
  ASSERT_TRUE(fallback::register_fallback(emoji));
  const fallback::LazyFont* f = fallback::glyph_source(GRIN);
  ASSERT_NE(f, nullptr);
  // This fc-match waits until the test lets it go, or until it is killed at
  // 2 seconds; it logs when it starts and when it is let go.
  const std::string go = dir.file("go");
  dir.script("fc-match", "echo started >> '" + log() + "'\nwhile [ ! -e '" + go +
                             "' ]; do sleep 0.01; done\necho done >> '" + log() + "'");
  std::thread searcher([] { fallback::glyph_source(NOWHERE); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runs().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(fallback::glyph_source(GRIN), f);
  std::ofstream(go) << "go";
  searcher.join();
  // fc-match was still waiting when the lookup came back, so it was let go
  // rather than killed.
  EXPECT_EQ(runs(), (std::vector<std::string>{"started", "done"}));
}

TEST_F(Fallback, LastResortIsIgnored) {
  const std::pair<const char*, bool> cases[] = {
      {"LastResort.ttf", false}, {"LASTRESORT.TTF", false}, {"lastresort.otf", false},
      {"LastResortHE.ttf", true}};
  for (auto [name, loaded] : cases) {
    testing_hooks::reset_chain();
    const std::string file = dir.file(name);
    font_test::write_bytes(file, emoji);
    fake_fc_match(file);
    fallback::glyph_source(GRIN);
    const auto paths = testing_hooks::loaded_paths();
    EXPECT_EQ(std::find(paths.begin(), paths.end(), file) != paths.end(), loaded) << name;
  }
}

TEST_F(Fallback, CandidatesInOrder) {
  std::vector<std::string> want(std::begin(SYSTEM_CANDIDATES), std::end(SYSTEM_CANDIDATES));
  EXPECT_EQ(testing_hooks::candidates(), want);

  testing_hooks::reset_chain();
  font_test::EnvVar first("GFX_FALLBACK_FONT", "/nonexistent/first.ttf");
  font_test::EnvVar dbg("GFX_DEBUG_FALLBACK", "1");
  want.insert(want.begin(), "/nonexistent/first.ttf");
  EXPECT_EQ(testing_hooks::candidates(), want);

  fake_fc_match("", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fallback::glyph_source(NOWHERE), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing_hooks::candidates().empty());  // each tried once, the missing one dropped
  const auto loaded = existing({std::begin(SYSTEM_CANDIDATES), std::end(SYSTEM_CANDIDATES)});
  EXPECT_EQ(testing_hooks::loaded_paths(), loaded);
  std::string lines;
  for (const auto& p : loaded) {
    lines += "fallback: loading " + p + " (" + std::to_string(std::filesystem::file_size(p) >> 20) + " MB)\n";
  }
  EXPECT_EQ(err, lines);

  // The miss is remembered: no second search.
  EXPECT_EQ(fallback::glyph_source(NOWHERE), nullptr);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Fallback, DebugLineGivesWholeMegabytes) {
  auto bytes = font_test::asset_bytes("DMSans_400Regular.ttf");
  bytes.resize(3 * 1048576 + 524288, 0);  // 3.5 MiB; the padding is ignored
  const std::string file = dir.file("padded.ttf");
  font_test::write_bytes(file, bytes);
  font_test::EnvVar first("GFX_FALLBACK_FONT", file);
  no_fc_match();
  {
    font_test::EnvVar dbg("GFX_DEBUG_FALLBACK", "yes");
    testing_hooks::reset_chain();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(fallback::glyph_source(U'A'), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fallback: loading " + file + " (3 MB)\n");
  }
  testing_hooks::reset_chain();
  ::testing::internal::CaptureStderr();
  EXPECT_NE(fallback::glyph_source(U'A'), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing_hooks::loaded_paths(), std::vector<std::string>{file});
}

TEST_F(Fallback, MemoHoldsAtMost4096Entries) {
  ASSERT_TRUE(fallback::register_fallback(emoji));
  no_fc_match();
  // Misses fill the memo; the system candidates are all tried at the first.
  for (char32_t ch = NOWHERE; testing_hooks::memo_size() < fallback::MEMO_LIMIT; ++ch) {
    ASSERT_EQ(fallback::glyph_source(ch), nullptr);
  }
  EXPECT_EQ(testing_hooks::memo_size(), 4096u);
  fake_fc_match(font_test::asset("DMSans_400Regular.ttf"));
  // Loaded fonts still serve new characters, without a memo entry; anything
  // else is answered none at once, without fc-match.
  EXPECT_NE(fallback::glyph_source(GRIN), nullptr);
  EXPECT_EQ(fallback::glyph_source(0x10FFFD), nullptr);
  EXPECT_EQ(testing_hooks::memo_size(), 4096u);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(fallback::glyph_source(NOWHERE), nullptr);  // still remembered
}

TEST_F(Fallback, AtMostEightFonts) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(fallback::register_fallback(emoji)) << i;
  const auto ninth = fallback::register_fallback(emoji);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().to_string(), "invalid input: at most 8 fallback fonts can be loaded");
  // No file is loaded either.
  fake_fc_match(font_test::asset("DMSans_400Regular.ttf"));
  EXPECT_EQ(fallback::glyph_source(0x4E00), nullptr);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(testing_hooks::loaded_paths(), std::vector<std::string>(8, "<registered>"));
}

TEST_F(Fallback, RegistrationSearchesMissesAgain) {
  no_fc_match();
  // Emoji the system fonts lack are misses until Noto Emoji is registered;
  // characters already found keep their font.
  std::vector<char32_t> misses;
  std::vector<std::pair<char32_t, const fallback::LazyFont*>> hits;
  for (char32_t ch = 0x1F600; ch < 0x1F650; ++ch) {
    if (const auto* f = fallback::glyph_source(ch)) {
      hits.emplace_back(ch, f);
    } else {
      misses.push_back(ch);
    }
  }
  ASSERT_FALSE(misses.empty());
  EXPECT_EQ(testing_hooks::memo_size(), 0x50u);
  ASSERT_TRUE(fallback::register_fallback(emoji));
  EXPECT_EQ(testing_hooks::memo_size(), hits.size());  // only the misses are forgotten
  std::size_t found = 0;
  for (char32_t ch : misses) {
    if (const auto* f = fallback::glyph_source(ch)) {
      EXPECT_NE(f->glyph_id(ch), 0);
      ++found;
    }
  }
  EXPECT_GT(found, misses.size() / 2);
  for (auto [ch, f] : hits) EXPECT_EQ(fallback::glyph_source(ch), f);
}

TEST_F(Fallback, RegisterRefusesWhatIsNotAFont) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto r = fallback::register_fallback(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, gfx::error::Error::Kind::InvalidInput);
  EXPECT_EQ(r.error().message, "fallback font parse");
  EXPECT_TRUE(testing_hooks::loaded_paths().empty());
}

// A font whose ascender is not above its descender has no line height: it
// would scale glyphs without bound, or mirror them and measure negative
// advances. It is refused like a file that does not parse.
TEST_F(Fallback, FontWithoutLineHeightIsRefused) {
  const auto dm = font_test::asset_bytes("DMSans_400Regular.ttf");
  const std::pair<std::int16_t, std::int16_t> metrics[] = {{0, 0}, {500, 500}, {-100, 100}};
  for (auto [asc, desc] : metrics) {
    testing_hooks::reset_chain();
    const auto flat = font_test::with_line_metrics(dm, asc, desc);
    const auto r = fallback::register_fallback(flat);
    ASSERT_FALSE(r) << asc << " " << desc;
    EXPECT_EQ(r.error().to_string(), "invalid input: fallback font parse");
    EXPECT_TRUE(testing_hooks::loaded_paths().empty());

    const std::string file = dir.file("flat.ttf");
    font_test::write_bytes(file, flat);
    fake_fc_match(file);
    fallback::glyph_source(U'A');
    const auto paths = testing_hooks::loaded_paths();
    EXPECT_EQ(std::find(paths.begin(), paths.end(), file), paths.end()) << asc << " " << desc;
  }
}

// A line height of one font unit makes every glyph enormous: it comes back
// empty instead, with its advance.
TEST_F(Fallback, HugeGlyphIsEmptyAndKeepsItsAdvance) {
  const auto thin = font_test::with_line_metrics(font_test::asset_bytes("DMSans_400Regular.ttf"), 1, 0);
  ASSERT_TRUE(fallback::register_fallback(thin));
  const fallback::LazyFont* f = fallback::glyph_source(U'A');
  ASSERT_NE(f, nullptr);
  const auto g = f->rasterize(U'A', 16);
  EXPECT_EQ(g.width, 0u);
  EXPECT_EQ(g.height, 0u);
  EXPECT_TRUE(g.coverage.empty());
  EXPECT_EQ(g.advance, 16.0f * static_cast<float>(*f->advance(f->glyph_id(U'A'))));
  // At a size where it fits it is drawn.
  const auto small = f->rasterize(U'A', 0.5f);
  EXPECT_GT(small.width, 0u);
  EXPECT_LE(small.width, 4096u);
}

}  // namespace
