/*
 * Implements the command tree that the parser walks and the help prints. A command is either a
 * leaf, which points to a shared, immutable spec with its flags, counts and handler, or a parent,
 * which owns its subcommands. Builder calls never edit a spec in place: they copy it, change the
 * copy and swap the pointer, so copies of a command do not affect each other. After parsing, the
 * queries here find missing flags, and normalisation makes both names of a flag usable.
 */
#include <command/types.hpp>

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>
#include <tarn/text.hpp>

namespace command::types {

FlagMeta::FlagMeta(std::string name, std::string short_name, std::string help, bool required)
    : name(std::move(name)),
      short_name(std::move(short_name)),
      help(std::move(help)),
      required(required) {}

// The empty key is refused because a flag without a short name stores an empty one, which would
// otherwise match it.
bool FlagMeta::matches(std::string_view key) const noexcept {
  return !key.empty() && (key == name || key == short_name);
}

// The default handler does nothing and succeeds. It also gives `run` something to call, as that
// dereferences `handler_` without a check.
ClosureCommandSpec::ClosureCommandSpec()
    : handler_(std::make_shared<const Handler>(
          [](const FlagMap&, const Positionals&) { return RunResult{}; })) {}

// The counts are stored as given and not compared with the metadata, so a spec may require 2
// positionals and describe none.
ClosureCommandSpec::ClosureCommandSpec(std::vector<FlagMeta> flags,
                                       std::vector<PositionalMeta> positional_metadata,
                                       Handler handler, std::uint64_t num_positional_args,
                                       std::uint64_t num_optional_positional_args)
    : flags_(std::move(flags)),
      positional_metadata_(std::move(positional_metadata)),
      handler_(std::make_shared<const Handler>(std::move(handler))),
      num_positional_args_(num_positional_args),
      num_optional_positional_args_(num_optional_positional_args) {}

// Yields an editable spec from any source. A null one becomes the do-nothing default, and a
// foreign one is wrapped: its metadata is copied and its `run` is called through a closure that
// keeps it alive.
ClosureCommandSpec ClosureCommandSpec::from_dyn(std::shared_ptr<const DynCommandSpec> spec) {
  if (!spec) return ClosureCommandSpec();
  // When the source is one of ours, share its handler instead of stacking
  // one forwarding layer per builder call.
  if (auto closure = std::dynamic_pointer_cast<const ClosureCommandSpec>(spec)) {
    ClosureCommandSpec copy = *closure;
    return copy;
  }
  // Everything is read before the call below, since the order in which arguments are evaluated is
  // unspecified and the capture empties `spec`.
  const auto flags = spec->flags();
  const auto positionals = spec->positional_metadata();
  const auto required = spec->num_positional_args();
  const auto optional = spec->num_optional_positional_args();
  return ClosureCommandSpec(
      {flags.begin(), flags.end()}, {positionals.begin(), positionals.end()},
      [spec = std::move(spec)](const FlagMap& f, const Positionals& p) { return spec->run(f, p); },
      required, optional);
}

RunResult ClosureCommandSpec::run(const FlagMap& flags, const Positionals& positionals) const {
  return (*handler_)(flags, positionals);
}

// Replaces the pointer, not the handler behind it, so specs copied earlier keep the handler they
// had.
void ClosureCommandSpec::set_handler(Handler handler) {
  handler_ = std::make_shared<const Handler>(std::move(handler));
}

Command::Command(std::string_view name, std::string_view about)
    : form_(Leaf{std::string(name), std::string(about),
                 std::make_shared<const ClosureCommandSpec>()}) {}

// A null spec is replaced by the default one, because the other methods dereference a leaf's spec
// unchecked.
Command::Command(std::string name, std::string about, std::shared_ptr<const DynCommandSpec> spec)
    : form_(Leaf{std::move(name), std::move(about),
                 spec ? std::move(spec) : std::make_shared<const ClosureCommandSpec>()}) {}

Command Command::parent(std::string name, std::string about, std::vector<Command> subcommands) {
  return Command(Parent{std::move(name), std::move(about), std::move(subcommands)});
}

// Works on a temporary, so calls can be chained without copying the whole command. On a parent the
// flag is dropped without an error.
Command Command::flag(FlagMeta flag) && {
  if (auto* l = std::get_if<Leaf>(&form_)) {
    auto spec = ClosureCommandSpec::from_dyn(l->spec);
    spec.mutable_flags().push_back(std::move(flag));
    l->spec = std::make_shared<const ClosureCommandSpec>(std::move(spec));
  }
  return std::move(*this);
}

// Copies the command first, so the original keeps its flags.
Command Command::flag(FlagMeta flag) const& { return Command(*this).flag(std::move(flag)); }

// Flags, metadata and counts carry over from the old spec; a parent is returned unchanged.
Command Command::handler(Handler handler) && {
  if (auto* l = std::get_if<Leaf>(&form_)) {
    auto spec = ClosureCommandSpec::from_dyn(l->spec);
    spec.set_handler(std::move(handler));
    l->spec = std::make_shared<const ClosureCommandSpec>(std::move(spec));
  }
  return std::move(*this);
}

Command Command::handler(Handler handler) const& {
  return Command(*this).handler(std::move(handler));
}

const std::string& Command::name() const noexcept {
  return std::visit([](const auto& f) -> const std::string& { return f.name; }, form_);
}

const std::string& Command::about() const noexcept {
  return std::visit([](const auto& f) -> const std::string& { return f.about; }, form_);
}

// A parent has no flags, so any flag given to one is unknown.
std::span<const FlagMeta> Command::flags() const {
  if (const auto* l = leaf()) return l->spec->flags();
  return {};
}

RunResult Command::run(const FlagMap& flags, const Positionals& positionals) const {
  if (const auto* l = leaf()) return l->spec->run(flags, positionals);
  return tarn::err(std::string("Cannot run a parent command directly"));
}

// Returns the first word of the name, the part a user types to select the command: `copy files`
// gives `copy`. Help and error texts show the full name instead. A blank name aborts the program.
std::string Command::get_name() const {
  const std::string_view n = name();
  std::size_t b = 0;
  while (std::size_t w = tarn::text::whitespace_at(n, b)) b += w;
  if (b == n.size()) {
    // Command names come from the program itself: this is a programming error.
    fmt::print(stderr, "Invalid command name: {}\n", name());
    std::abort();
  }
  std::size_t e = b;
  while (e < n.size() && tarn::text::whitespace_at(n, e) == 0) ++e;
  return std::string(n.substr(b, e - b));
}

std::vector<std::string> Command::get_flag_names() const {
  std::vector<std::string> out;
  for (const auto& f : flags()) out.push_back(f.name);
  return out;
}

std::vector<std::string> Command::get_subcommand_names() const {
  std::vector<std::string> out;
  if (const auto* p = parent())
    for (const auto& c : p->subcommands) out.push_back(c.get_name());
  return out;
}

// Runs on the map as typed, before normalisation, so either name counts. A flag given without a
// value counts as present too.
std::vector<FlagMeta> Command::get_missing_required_flags(const FlagMap& flags) const {
  std::vector<FlagMeta> out;
  for (const auto& f : this->flags()) {
    if (!f.required) continue;
    const bool given = flags.count(f.name) > 0 ||
                       (!f.short_name.empty() && flags.count(f.short_name) > 0);
    if (!given) out.push_back(f);
  }
  return out;
}

// Copies each flag's values to its other name. When both were typed the short one wins: `l` = a
// and `url` = b end with a under both.
void Command::normalize_flags(FlagMap& flags) const {
  for (const auto& f : this->flags()) {
    if (f.short_name.empty()) continue;  // nothing to mirror
    if (auto it = flags.find(f.short_name); it != flags.end()) {
      // Copied, not moved out, because the entry found must keep its values as well.
      auto values = it->second;
      flags[f.name] = std::move(values);
    }
    if (auto it = flags.find(f.name); it != flags.end()) {
      auto values = it->second;
      flags[f.short_name] = std::move(values);
    }
  }
}

}  // namespace command::types
