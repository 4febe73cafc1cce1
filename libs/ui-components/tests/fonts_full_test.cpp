// The UI fonts in a process whose font registry is already full.
#include <gtest/gtest.h>

#include <gfx/font/fallback.hpp>
#include <gfx/font/shape.hpp>
#include <ui-components/fonts.hpp>

#include "fonts_register.hpp"

namespace {

using namespace ui_components::fonts;

TEST(UiFonts, FullRegistryLeavesTheCellFont) {
  const UiFontFiles f = embedded_files();
  for (std::size_t i = 0; i < gfx::font::shape::MAX_FONTS; ++i) {
    ASSERT_TRUE(gfx::font::shape::register_font(f.regular));
  }
  EXPECT_EQ(ui_font(), std::nullopt);
  EXPECT_EQ(ui_font(), std::nullopt);  // not retried
  // No fallback was registered: all eight places are still free.
  for (std::size_t i = 0; i < gfx::font::fallback::MAX_LOADED; ++i) {
    EXPECT_TRUE(gfx::font::fallback::register_fallback(f.emoji)) << i;
  }
  EXPECT_FALSE(gfx::font::fallback::register_fallback(f.emoji));
}

}  // namespace
