#pragma once
// Commands the tests parse against. The program's own command line is
// written out here on its own, so that the test of the built program checks
// the program's definition against it.
#include <command/types.hpp>

namespace command_test {

inline command::RunResult succeed(const command::FlagMap&, const command::Positionals&) {
  return {};
}

// A leaf with positional counts and metadata of its own.
inline command::Command leaf(const char* name, const char* about,
                             std::vector<command::FlagMeta> flags,
                             std::vector<command::PositionalMeta> positionals,
                             std::uint64_t required, std::uint64_t optional,
                             command::Handler handler = succeed) {
  return command::Command(name, about,
                          std::make_shared<const command::ClosureCommandSpec>(
                              std::move(flags), std::move(positionals), std::move(handler),
                              required, optional));
}

inline command::FlagMeta switch_flag(const char* name, const char* short_name, const char* help) {
  command::FlagMeta f(name, short_name, help, false);
  f.is_switch = true;
  return f;
}

inline command::Command app_command(command::Handler handler) {
  return command::Command("tarnview", "Tarnwell monitor desktop/TUI client")
      .flag(command::FlagMeta("url", "l", "Monitor base URL (env: TARNWELL_URL)", false))
      .flag(command::FlagMeta("pass", "p", "Monitor password (env: TARNWELL_PASS)", false))
      .flag(switch_flag("light", "L", "Light theme"))
      .flag(switch_flag("tui", "t", "Run in the terminal"))
      .flag(switch_flag("cpu", "c", "Force the software (CPU) window backend"))
      .flag(switch_flag("gpu", "g", "Force the GPU (Vulkan) window backend"))
      .handler(std::move(handler));
}

// The help text of that command, line by line.
inline constexpr const char* kAppHelp =
    "\x1b[4mtarnview\x1b[0m: Tarnwell monitor desktop/TUI client\n"
    "\x1b[4mPositional Arguments\x1b[0m: 0\n"
    "\x1b[4mArguments\x1b[0m:\n"
    "-l --url    [value]  Monitor base URL (env: TARNWELL_URL)\n"
    "-p --pass   [value]  Monitor password (env: TARNWELL_PASS)\n"
    "-L --light           Light theme\n"
    "-t --tui             Run in the terminal\n"
    "-c --cpu             Force the software (CPU) window backend\n"
    "-g --gpu             Force the GPU (Vulkan) window backend\n"
    "\x1b[4mSubcommands\x1b[0m:\n"
    "  No subcommands available\n";

inline constexpr const char* kAppFlagList =
    "\n  Available flags:\n    --url\n    --pass\n    --light\n    --tui\n    --cpu\n    --gpu";

}  // namespace command_test
