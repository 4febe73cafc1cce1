/*
 * Takes a command line from raw arguments to the run of a command's handler. Leading words select
 * a command in the tree, and what follows is split into flags at the front and positionals at the
 * back. The split is then checked against the command's metadata before anything runs. Each step
 * returns its error at once, so the first failure is the one reported.
 */
#include <command/parser.hpp>

#include <algorithm>
#include <cstdint>

#include <command/help.hpp>

namespace command {

ProcessResult process_command(std::span<const std::string> args, const Command& root) {
  return parser::CommandParser::process_command(args, root);
}

}  // namespace command

namespace command::parser {
namespace {

using Error = CommandError;

// A lone `-` and a negative number such as `-5` count as dash tokens too; an empty argument does
// not.
bool is_dash_token(std::string_view arg) { return !arg.empty() && arg.front() == '-'; }

// Drops every leading dash, so `-url` and `--url` give the same key. A token of dashes alone gives
// an empty key, which matches no flag and ends up reported as unknown.
std::string_view strip_dashes(std::string_view arg) {
  const auto n = arg.find_first_not_of('-');
  return n == std::string_view::npos ? std::string_view{} : arg.substr(n);
}

// The first flag of the command that `key` names, or null.
const FlagMeta* find_flag(const Command& command, std::string_view key) {
  for (const auto& f : command.flags())
    if (f.matches(key)) return &f;
  return nullptr;
}

std::uint64_t required_count(const Command& c) {
  return c.leaf() ? c.leaf()->spec->num_positional_args() : 0;
}

std::uint64_t optional_count(const Command& c) {
  return c.leaf() ? c.leaf()->spec->num_optional_positional_args() : 0;
}

}  // namespace

ProcessResult CommandParser::process_command(std::span<const std::string> args,
                                             const Command& root) {
  // `args` holds no program name: its first word is already compared with the subcommands of
  // `root`.
  auto resolved = resolve_subcommand_with_path(args, root);
  if (!resolved) return tarn::err(std::move(resolved).error());
  const Command& command = *resolved->command;
  const std::size_t index = resolved->index;

  // Help is recognised only directly after the command path; later on, `--help` is parsed like any
  // other flag. The test comes before the completion check so that a parent still waiting for a
  // subcommand can show its help.
  if (index < args.size() && (args[index] == "--help" || args[index] == "-h")) {
    HelpFormatter::display(command);
    return {};
  }
  if (auto r = validate_subcommand_completion(command); !r) return r;

  auto parsed = parse_flags_and_args(args, index, command);
  if (!parsed) return tarn::err(std::move(parsed).error());
  auto& [flags, positionals] = *parsed;

  if (auto r = validate_flags(flags, command); !r) return r;
  if (auto r = validate_positional_args(positionals.size(), command); !r) return r;
  // Runs after validation and changes the map inside `parsed`, so the handler finds a flag under
  // its long and its short name, whichever was typed.
  command.normalize_flags(flags);

  if (auto r = command.run(flags, positionals); !r)
    return tarn::err(Error(Error::Execution{std::move(r).error()}));
  return {};
}

// Walks down the tree one word at a time and returns the command reached with the index of the
// first unused argument. For `add f` with a leaf `add` below the root, that is `add` and 1. The
// pointer leads into the tree of `root`, which must outlive the result.
tarn::Result<ResolvedCommand, CommandError> CommandParser::resolve_subcommand_with_path(
    std::span<const std::string> args, const Command& root) {
  const Command* current = &root;
  std::size_t index = 0;
  while (index < args.size()) {
    const std::string& arg = args[index];
    if (is_dash_token(arg)) break;
    const auto* parent = current->parent();
    // At a leaf or an empty parent the remaining words are not subcommand names, so they are left
    // to the flag and positional parsing.
    if (!parent || parent->subcommands.empty()) break;
    const auto it = std::find_if(parent->subcommands.begin(), parent->subcommands.end(),
                                 [&](const Command& c) { return c.get_name() == arg; });
    if (it == parent->subcommands.end())
      return tarn::err(Error(
          Error::UnknownSubcommand{arg, current->name(), current->get_subcommand_names()}));
    current = &*it;
    ++index;
  }
  return ResolvedCommand{current, index};
}

// A parent without subcommands passes here; its own `run` then refuses with an error.
ProcessResult CommandParser::validate_subcommand_completion(const Command& command) {
  if (const auto* p = command.parent(); p && !p->subcommands.empty())
    return tarn::err(
        Error(Error::MissingSubcommand{command.name(), command.get_subcommand_names()}));
  return {};
}

tarn::Result<ParsedArgs, CommandError> CommandParser::parse_flags_and_args(
    std::span<const std::string> args, std::size_t start, const Command& command) {
  // `subspan` requires an offset within the span, hence the clamp.
  const auto rest = args.subspan(std::min(start, args.size()));
  const std::uint64_t n = rest.size();
  const std::uint64_t required = required_count(command);
  const std::uint64_t optional = optional_count(command);

  // Trailing positional candidates.
  std::uint64_t trailing = 0;
  if (command.is_leaf()) {
    // Without optional positionals the last `required` tokens are taken whatever they look like,
    // so even `-5` can be a positional. Otherwise the words after the last dash token are counted.
    if (optional == 0) {
      trailing = required;
    } else {
      while (trailing < n && !is_dash_token(rest[n - 1 - trailing])) ++trailing;
      // A value flag just before them takes the first as its value.
      if (trailing > 0 && trailing < n) {
        // With 1 required and 1 optional, `--url u a` first counts 2 words; `--url` takes a value,
        // so `u` goes back to it and only `a` is positional. After a switch or an unknown flag the
        // count stays.
        const FlagMeta* f = find_flag(command, strip_dashes(rest[n - 1 - trailing]));
        if (f && !f->is_switch) --trailing;
      }
    }
  }
  if (n < required || trailing < required)
    return tarn::err(
        Error(Error::WrongPositionalCount{command.name(), required, std::min(trailing, n)}));

  // Saturates, because a wrapped sum would turn a very large optional count into a tiny limit.
  const std::uint64_t most = optional > UINT64_MAX - required ? UINT64_MAX : required + optional;
  // Surplus words stay in the flag region. With room for 2, `a b c` leaves `a` there, and it fails
  // below as a malformed flag.
  const std::uint64_t count = std::min(most, trailing);
  const std::size_t region = static_cast<std::size_t>(n - count);
  ParsedArgs out;
  out.positionals.assign(rest.begin() + region, rest.end());

  std::size_t i = 0;
  while (i < region) {
    const std::string& arg = rest[i];
    if (!is_dash_token(arg))
      return tarn::err(Error(Error::FlagParse{arg, "Flags must start with '-' or '--'"}));
    const std::string key(strip_dashes(arg));
    ++i;
    std::vector<std::string> values;
    // A switch takes no values, so a word after it in this region is an error. An unknown flag
    // does collect them, which lets `validate_flags` report the flag itself instead of its value.
    const FlagMeta* f = find_flag(command, key);
    if (!(f && f->is_switch))
      while (i < region && !is_dash_token(rest[i])) values.push_back(rest[i++]);
    // The last occurrence wins; values are not merged.
    out.flags[key] = std::move(values);
  }
  return out;
}

ProcessResult CommandParser::validate_flags(const FlagMap& flags, const Command& command) {
  for (const auto& [key, values] : flags) {
    if (!find_flag(command, key))
      return tarn::err(Error(Error::UnknownFlag{key, command.name(), command.get_flag_names()}));
  }
  // Unknown flags are reported ahead of missing ones. Of several missing flags only the first in
  // declaration order is named, after the help has gone to standard output.
  const auto missing = command.get_missing_required_flags(flags);
  if (!missing.empty()) {
    HelpFormatter::display(command);
    const auto& f = missing.front();
    return tarn::err(
        Error(Error::MissingRequiredFlag{f.name, f.short_name, f.help, command.name()}));
  }
  return {};
}

ProcessResult CommandParser::validate_positional_args(std::uint64_t count,
                                                      const Command& command) {
  const std::uint64_t required = required_count(command);
  const std::uint64_t optional = optional_count(command);
  // The subtraction is reached only when `count` is at least `required`, so it cannot wrap, and it
  // avoids a sum that could overflow.
  const bool ok = command.is_leaf() ? (count >= required && count - required <= optional)
                                    : count == 0;
  if (!ok) return tarn::err(Error(Error::WrongPositionalCount{command.name(), required, count}));
  return {};
}

}  // namespace command::parser
