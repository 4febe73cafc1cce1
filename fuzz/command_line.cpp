// The command-line parser. The input is the argument list, split at NUL
// bytes; the first byte picks the program's own command line or a tree of
// subcommands with required flags and positionals. A handler only runs with
// a positional count its command allows, and every failure has a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <command/parser.hpp>

#include "commands.hpp"

namespace {

using command::Command;
using command::FlagMap;
using command::FlagMeta;
using command::Positionals;
using command::RunResult;
using command_test::switch_flag;

command::Handler counting(std::uint64_t required, std::uint64_t optional) {
  return [=](const FlagMap&, const Positionals& p) -> RunResult {
    if (p.size() < required || p.size() > required + optional) std::abort();
    return {};
  };
}

Command leaf(const char* name, std::vector<FlagMeta> flags, std::uint64_t required,
             std::uint64_t optional) {
  return command_test::leaf(name, "A leaf", std::move(flags), {}, required, optional,
                            counting(required, optional));
}

Command tree() {
  return Command::parent(
      "tool", "Manage things",
      {leaf("copy", {switch_flag("x", "X", "Ex")}, 1, 0),
       leaf("opt", {FlagMeta("name", "N", "Name", false), switch_flag("s", "S", "Ess")}, 0, 1),
       Command("greet", "Say hello")
           .flag(FlagMeta("name", "n", "Who to greet", true))
           .flag(switch_flag("loud", "L", "Shout"))
           .handler(counting(0, 0)),
       Command::parent("sub", "Nested", {leaf("deep", {}, 2, 3), leaf("rm now", {}, 0, 0)}),
       Command::parent("lonely", "No children", {})});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // --help prints to standard output; the fuzzer reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Command app = command_test::app_command(counting(0, 0));
  static const Command tool = tree();
  std::vector<std::string> args;
  std::string arg;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 1) args.push_back(std::move(arg));
  const auto r = command::process_command(args, data[0] % 2 ? tool : app);
  if (!r.ok() && r.error().message().empty()) std::abort();
  return 0;
}
