// The UI fonts: the order of registration, failures, and the one real
// registration of this process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gfx/font/shape.hpp>
#include <ui-components/fonts.hpp>

#include "fonts_register.hpp"

namespace {

using namespace ui_components::fonts;

// Records the calls; fails the registrations it is told to.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<std::string> fail;
  gfx::font::FontId next = 1;
};

const unsigned char kRegular[] = {'r'}, kMedium[] = {'m'}, kEmoji[] = {'e'}, kDeva[] = {'d'};
const UiFontFiles kFiles{kRegular, kMedium, kEmoji, kDeva};

std::string name(Bytes b) {
  switch (b[0]) {
    case 'r':
      return "regular";
    case 'm':
      return "medium";
    case 'e':
      return "emoji";
  }
  return "devanagari";
}

FontSink recording(Recorder& r) {
  FontSink s;
  s.ctx = &r;
  s.register_font = [](Bytes b, void* ctx) -> std::optional<gfx::font::FontId> {
    auto& rec = *static_cast<Recorder*>(ctx);
    rec.calls.push_back("font " + name(b));
    if (std::find(rec.fail.begin(), rec.fail.end(), name(b)) != rec.fail.end()) return std::nullopt;
    return rec.next++;
  };
  s.link_bold = [](gfx::font::FontId regular, gfx::font::FontId bold, void* ctx) {
    static_cast<Recorder*>(ctx)->calls.push_back("bold " + std::to_string(regular) + "->" +
                                                 std::to_string(bold));
  };
  s.register_fallback = [](Bytes b, void* ctx) {
    auto& rec = *static_cast<Recorder*>(ctx);
    rec.calls.push_back("fallback " + name(b));
    return std::find(rec.fail.begin(), rec.fail.end(), name(b)) == rec.fail.end();
  };
  return s;
}

TEST(UiFonts, RegistrationOrderAndFailures) {
  struct Case {
    std::vector<std::string> fail;
    std::optional<gfx::font::FontId> result;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all{"font regular", "font medium", "bold 1->2", "fallback emoji",
                                     "fallback devanagari"};
  for (const Case& c : std::vector<Case>{
           {{}, 1, all},
           {{"regular"}, std::nullopt, {"font regular"}},  // nothing else is registered
           {{"medium"}, 1, {"font regular", "font medium", "fallback emoji", "fallback devanagari"}},
           {{"emoji"}, 1, all},  // a failed fallback changes nothing else
       }) {
    Recorder r;
    r.fail = c.fail;
    EXPECT_EQ(register_ui_fonts(kFiles, recording(r)), c.result);
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST(UiFonts, EmbeddedFilesAreTheVendoredOnes) {
  const UiFontFiles f = embedded_files();
  // TrueType files start with the version 1.0 tag.
  for (Bytes b : {f.regular, f.medium, f.emoji, f.devanagari}) {
    ASSERT_GT(b.size(), 4u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 1);
  }
}

TEST(UiFonts, OneRegistrationPerProcess) {
  const auto first = ui_font();
  ASSERT_TRUE(first);
  EXPECT_EQ(ui_font(), first);
  // On a fresh registry the regular face is 1 and the medium 2, its bold.
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(gfx::font::shape::bold_face(*first), gfx::font::FontId{2});
  // The next font registered gets 3: each face was registered once.
  const UiFontFiles f = embedded_files();
  auto next = gfx::font::shape::register_font(f.regular);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 3);
  EXPECT_GT(gfx::font::shape::measure("tarnview", *first), 0.0f);
}

}  // namespace
