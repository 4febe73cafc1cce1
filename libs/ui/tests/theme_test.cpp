/*
 * Checks the dark and light palettes against the same colours written as decimal strings, then the
 * radius of each set and the set that each flag picks. Each row pairs a Theme member with its two
 * strings; parse converts them and the member pointer reads that slot from both sets. The table is
 * kept by hand, so a new colour is checked only once it has a row.
 */
#include <ui/runtime/theme.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

using ui::runtime::Color;
using ui::runtime::Theme;

namespace {

// The palette as written in decimal, parsed at run time: every slot must be
// the nearest float to its decimal.
Color parse(const char* rgba) {
  std::istringstream in(rgba);
  std::string part;
  float v[4];
  for (float& x : v) {
    // Splitting at commas leaves a leading space on the later parts, which strtof skips.
    std::getline(in, part, ',');
    // Converts straight to float; going through double could round twice and miss the nearest
    // float.
    x = std::strtof(part.c_str(), nullptr);
  }
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace

TEST(Theme, BothSetsSlotBySlot) {
  struct Slot {
    const char* name;
    Color Theme::*field;
    const char* dark;
    const char* light;
  };
  const Slot slots[] = {
      {"bg", &Theme::bg, "0.05, 0.055, 0.08, 1", "0.96, 0.96, 0.97, 1"},
      {"text", &Theme::text, "0.85, 0.86, 0.88, 1", "0.12, 0.13, 0.16, 1"},
      {"muted", &Theme::muted, "0.5, 0.52, 0.56, 1", "0.45, 0.47, 0.52, 1"},
      {"accent", &Theme::accent, "0.35, 0.6, 0.95, 1", "0.15, 0.4, 0.85, 1"},
      {"button", &Theme::button, "0.16, 0.18, 0.24, 1", "0.88, 0.89, 0.92, 1"},
      {"button_hover", &Theme::button_hover, "0.19, 0.22, 0.3, 1", "0.83, 0.85, 0.9, 1"},
      {"button_active", &Theme::button_active, "0.22, 0.26, 0.36, 1", "0.78, 0.81, 0.88, 1"},
      {"field", &Theme::field, "0.125, 0.135, 0.185, 1", "0.925, 0.93, 0.955, 1"},
      {"border", &Theme::border, "0.19, 0.21, 0.28, 1", "0.78, 0.8, 0.85, 1"},
      {"surface", &Theme::surface, "0.085, 0.095, 0.13, 1", "1, 1, 1, 1"},
      {"surface_alt", &Theme::surface_alt, "0.12, 0.13, 0.18, 1", "0.9, 0.92, 0.96, 1"},
      {"success", &Theme::success, "0.3, 0.8, 0.5, 1", "0.1, 0.55, 0.3, 1"},
      {"warning", &Theme::warning, "0.9, 0.75, 0.4, 1", "0.7, 0.5, 0.05, 1"},
      {"danger", &Theme::danger, "0.92, 0.45, 0.45, 1", "0.8, 0.2, 0.2, 1"},
      {"hover", &Theme::hover, "0.85, 0.88, 0.95, 0.14", "0.1, 0.15, 0.3, 0.1"},
      {"press", &Theme::press, "0.85, 0.88, 0.95, 0.22", "0.1, 0.15, 0.3, 0.17"},
      {"scrim", &Theme::scrim, "0, 0, 0, 0.35", "0.1, 0.12, 0.18, 0.25"},
  };
  for (const Slot& s : slots) {
    EXPECT_EQ(Theme::dark().*s.field, parse(s.dark)) << s.name;
    EXPECT_EQ(Theme::light().*s.field, parse(s.light)) << s.name;
  }
  EXPECT_EQ(Theme::dark().radius, 0.4f);
  EXPECT_EQ(Theme::light().radius, 0.4f);
  // Compares addresses: for_light must hand out the shared sets themselves, not copies with equal
  // colours.
  EXPECT_EQ(&Theme::for_light(true), &Theme::light());
  EXPECT_EQ(&Theme::for_light(false), &Theme::dark());
}
