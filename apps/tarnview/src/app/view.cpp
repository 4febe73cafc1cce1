// The screen of one frame: the views build it; the time spent is the
// statistics line's view time.
#include "app/app.hpp"
#include "views/views.hpp"

namespace app {

ui::element::Element<Msg> TarnviewApp::view(const ui::runtime::Theme& theme, float width, float height) {
  return perf_stats.timed([&] {
    ui::element::Element<Msg> root = views::root_layers(*this, theme, width, height);
    if (ui_font) root.default_font(*ui_font);
    return root;
  });
}

}  // namespace app
