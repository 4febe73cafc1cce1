// Which entry actions ask before they run, and with which words.
#include "app/msg.hpp"

#include <fmt/format.h>

namespace app::msg {

std::optional<std::string> EntryAction::question(std::string_view name) const {
  if (std::holds_alternative<Evict>(v)) return fmt::format("evict {} from the local cache?", name);
  if (std::holds_alternative<Delete>(v))
    return fmt::format("delete {}? it is removed from Drive too (folders must be empty)", name);
  if (const auto* t = std::get_if<ConvertTree>(&v))
    return fmt::format("convert the whole {} tree to {}?", name, t->zstd ? "zstd" : "plain");
  return std::nullopt;
}

}  // namespace app::msg
