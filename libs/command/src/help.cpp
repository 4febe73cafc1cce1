/*
 * Renders the help of one command as a single string and, on request, writes it to standard
 * output. A title line comes first, then three helpers append their sections to the same string in
 * a fixed order: positionals, flags, subcommands. A section with nothing to list still prints its
 * title, with a count or a notice. Lists take two passes, one to find the widest entry and one to
 * pad to it.
 */
#include <command/help.hpp>

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

namespace command::help {
namespace {

// Widths count bytes of the UTF-8 text (fmt's own widths count columns).
std::string padded(std::string text, std::size_t width) {
  // The sizes are unsigned: without this test a text longer than `width` would ask for a huge
  // number of spaces.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Underlined on a terminal.
std::string underlined(std::string_view title) { return fmt::format("\x1b[4m{}\x1b[0m", title); }

std::string heading(std::string_view title) { return underlined(title) + ":\n"; }

// An explicit value name wins, even on a switch. A switch without one gets an empty hint, which
// still takes up its column.
std::string value_hint(const FlagMeta& f) {
  if (!f.value_name.empty()) return f.value_name;
  if (f.is_switch) return "";
  return f.required ? "<value>" : "[value]";
}

void append_positionals(std::string& out, const Command& command) {
  const auto* leaf = command.leaf();
  const auto metas = leaf ? leaf->spec->positional_metadata() : std::span<const PositionalMeta>{};
  // A parent has no spec and prints 0. A leaf without metadata prints its required count alone, so
  // 2 required and 1 optional show as 2.
  if (metas.empty()) {
    out += fmt::format("{}: {}\n", underlined("Positional Arguments"),
                       leaf ? leaf->spec->num_positional_args() : 0);
    return;
  }
  out += heading("Positional Arguments");
  std::size_t width = 0;
  // The 2 is for the angle brackets added below: `destination` gives 13, and `<src>` is then
  // padded by 8.
  for (const auto& m : metas) width = std::max(width, m.name.size() + 2);
  for (const auto& m : metas)
    out += fmt::format("  {}  {}\n", padded("<" + m.name + ">", width), m.description);
}

void append_flags(std::string& out, const Command& command) {
  out += heading("Arguments");
  const auto flags = command.flags();
  if (flags.empty()) {
    out += "  No flags available\n";
    return;
  }
  std::size_t names = 0, hints = 0;
  for (const auto& f : flags) {
    names = std::max(names, f.name.size() + f.short_name.size());
    hints = std::max(hints, value_hint(f).size());
  }
  for (const auto& f : flags) {
    // Both names share one column, and `names` is the largest sum of the two, so this cannot wrap.
    // With a widest sum of 8, `-o --out` (1 + 3) gets 4 spaces.
    const std::string pad1(names - f.name.size() - f.short_name.size(), ' ');
    out += fmt::format("-{} --{}{}  {}  {}\n", f.short_name, f.name, pad1,
                       padded(value_hint(f), hints), f.help);
  }
}

void append_subcommands(std::string& out, const Command& command) {
  out += heading("Subcommands");
  const auto* parent = command.parent();
  if (!parent || parent->subcommands.empty()) {
    out += "  No subcommands available\n";
    return;
  }
  std::size_t width = 0;
  for (const auto& c : parent->subcommands) width = std::max(width, c.name().size());
  for (const auto& c : parent->subcommands)
    out += fmt::format("{}: {}\n", padded(c.name(), width), c.about());
}

}  // namespace

std::string HelpFormatter::format(const Command& command) {
  std::string out = fmt::format("{}: {}\n", underlined(command.name()), command.about());
  append_positionals(out, command);
  append_flags(out, command);
  append_subcommands(out, command);
  return out;
}

void HelpFormatter::display(const Command& command) {
  // A failed write (a closed pipe, say) is not the caller's concern: the help
  // is all this would have done.
  const std::string text = format(command);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace command::help
