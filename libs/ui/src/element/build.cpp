// The parts of the builders that do not depend on the message type.
#include <ui/element/build.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>

namespace ui::element::build {

namespace detail {

void not_a_container() {
  std::fputs("internal error: entered unreachable code: only containers collect children\n", stderr);
  std::abort();
}

}  // namespace detail

namespace widgets {

namespace {

struct SvgHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Views build the same few icons every frame, and a path is immutable once
// parsed: each path data is parsed once per thread (elements are built on
// the UI thread) and shared. Bounded, for views that make path data up.
constexpr std::size_t kMaxCachedIcons = 256;

}  // namespace

std::shared_ptr<const gfx::geom::Path> icon_path(std::string_view svg) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const gfx::geom::Path>, SvgHash,
                                  std::equal_to<>>
      parsed_paths;
  if (const auto it = parsed_paths.find(svg); it != parsed_paths.end()) return it->second;
  auto parsed = gfx::geom::Path::svg(svg);
  auto path = parsed ? std::make_shared<const gfx::geom::Path>(std::move(*parsed))
                     : std::make_shared<const gfx::geom::Path>();
  if (parsed_paths.size() >= kMaxCachedIcons) parsed_paths.clear();
  parsed_paths.emplace(std::string(svg), path);
  return path;
}

}  // namespace widgets

}  // namespace ui::element::build
