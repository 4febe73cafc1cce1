// The parts of the builders that do not depend on the message type.
#include <ui/element/build.hpp>

#include <cstdio>
#include <cstdlib>

namespace ui::element::build {

namespace detail {

void not_a_container() {
  std::fputs("internal error: entered unreachable code: only containers collect children\n", stderr);
  std::abort();
}

}  // namespace detail

namespace widgets {

std::shared_ptr<const gfx::geom::Path> icon_path(std::string_view svg) {
  auto parsed = gfx::geom::Path::svg(svg);
  if (!parsed) return std::make_shared<const gfx::geom::Path>();
  return std::make_shared<const gfx::geom::Path>(std::move(*parsed));
}

}  // namespace widgets

}  // namespace ui::element::build
