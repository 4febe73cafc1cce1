#pragma once
#include <optional>
#include <string>
#include <utility>

namespace gfx::window {

// The window options. The constructor takes the title and sets the defaults;
// the application changes the fields it wants afterwards.
struct Options {
  std::string title;
  std::optional<float> zoom;  // extra factor on the window's scale factor
  bool decorations = true;    // native title bar and borders
  bool fullscreen = false;    // borderless; "GFX_FULLSCREEN" can override it
  bool maximized = false;

  explicit Options(std::string t) : title(std::move(t)) {}
};

}  // namespace gfx::window
