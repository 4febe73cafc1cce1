// Until the application lands, tarnview only knows its command line: it
// checks the arguments against the flags the application will take and
// prints the help.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <command/help.hpp>
#include <command/parser.hpp>
#include <command/types.hpp>
#include <fmt/core.h>

namespace {

command::FlagMeta switch_flag(const char* name, const char* short_name, const char* help) {
  command::FlagMeta f(name, short_name, help, false);
  f.is_switch = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a closed pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool parsed = false;
  const auto cmd =
      command::Command("tarnview", "Tarnwell monitor desktop/TUI client")
          .flag(command::FlagMeta("url", "l", "Monitor base URL (env: TARNWELL_URL)", false))
          .flag(command::FlagMeta("pass", "p", "Monitor password (env: TARNWELL_PASS)", false))
          .flag(switch_flag("light", "L", "Light theme"))
          .flag(switch_flag("tui", "t", "Run in the terminal"))
          .flag(switch_flag("cpu", "c", "Force the software (CPU) window backend"))
          .flag(switch_flag("gpu", "g", "Force the GPU (Vulkan) window backend"))
          .handler([&parsed](const command::FlagMap&, const command::Positionals&) {
            parsed = true;
            return command::RunResult{};
          });

  if (auto r = command::process_command(args, cmd); !r) {
    // fmt::print throws when standard error cannot be written (closed, or a
    // full disk); the exit status must still say what went wrong.
    const std::string line = fmt::format("tarnview: {}\n", r.error().message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  if (parsed) command::HelpFormatter::display(cmd);
  return 0;
}
