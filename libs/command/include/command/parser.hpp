#pragma once
// Turns an argument list into one run of the selected command's handler.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <command/error.hpp>
#include <command/types.hpp>
#include <tarn/result.hpp>

namespace command {

using ProcessResult = tarn::Result<void, CommandError>;

// `args` are the arguments after the program's own name. Prints only the
// help (standard output); every failure comes back as the error.
ProcessResult process_command(std::span<const std::string> args, const Command& root);

}  // namespace command

namespace command::parser {

struct ResolvedCommand {
  const Command* command;
  std::size_t index;  // first argument after the command's path
};

struct ParsedArgs {
  FlagMap flags;
  Positionals positionals;
};

class CommandParser {
 public:
  static ProcessResult process_command(std::span<const std::string> args, const Command& root);
  static tarn::Result<ResolvedCommand, CommandError> resolve_subcommand_with_path(
      std::span<const std::string> args, const Command& root);
  static ProcessResult validate_subcommand_completion(const Command& command);
  static tarn::Result<ParsedArgs, CommandError> parse_flags_and_args(
      std::span<const std::string> args, std::size_t start, const Command& command);
  static ProcessResult validate_flags(const FlagMap& flags, const Command& command);
  static ProcessResult validate_positional_args(std::uint64_t count, const Command& command);
};

}  // namespace command::parser
