/*
 * Feeds command lines to process_command and compares what comes back: the captured standard
 * output, the error message, and the flags and positionals that reached the handler. Small factory
 * functions build the commands, and each takes the handler as an argument so that the
 * parameterised test can pass in one that records its call. The rows of one table drive that test.
 * Two plain tests at the end look at what the table cannot show: the typed payload of an error,
 * and the positional count check called on its own.
 */
#include <command/parser.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace {

using command::Command;
using command::FlagMap;
using command::FlagMeta;
using command::Handler;
using command::Positionals;
using command_test::app_command;
using command_test::kAppFlagList;
using command_test::kAppHelp;
using command_test::switch_flag;

// The required flag makes {"--loud"} fail, and that row expects kGreetHelp on standard output as
// well as the error.
Command greet(Handler h) {
  return Command("greet", "Say hello")
      .flag(FlagMeta("name", "n", "Who to greet", true))
      .flag(switch_flag("loud", "L", "Shout"))
      .handler(std::move(h));
}

// The escape sequences turn underlining on and off. Both flag rows are padded so that their
// descriptions start at the same column, set by the longer "-n --name  <value>".
constexpr const char* kGreetHelp =
    "\x1b[4mgreet\x1b[0m: Say hello\n"
    "\x1b[4mPositional Arguments\x1b[0m: 0\n"
    "\x1b[4mArguments\x1b[0m:\n"
    "-n --name  <value>  Who to greet\n"
    "-L --loud           Shout\n"
    "\x1b[4mSubcommands\x1b[0m:\n"
    "  No subcommands available\n";

// One required positional, a switch x.
Command copy(Handler h) {
  // The closing 1 and 0 are the required and optional positional counts. The last word is taken as
  // the positional even when it starts with a dash, so {"--x", "--y"} yields the positional "--y".
  return command_test::leaf("copy", "Copies", {switch_flag("x", "X", "Ex")}, {}, 1, 0, h);
}

// One optional positional, a value flag and a switch.
Command opt(Handler h) {
  // With 0 required and 1 optional, a word after --name is its value first: {"--name", "a"} leaves
  // no positional, and a further "b" becomes one. After the switch, "a" is the positional at once.
  return command_test::leaf("opt", "Options",
                            {FlagMeta("name", "N", "Name", false), switch_flag("s", "S", "Ess")},
                            {}, 0, 1, h);
}

// The two-word name "rm now" separates two uses of a name: help prints it whole, while lookup and
// error lists use only its first word, "rm".
Command tool(Handler h) {
  return Command::parent("tool", "Manage things",
                         {Command("add", "Add a thing").handler(h),
                          Command("rm now", "Remove a thing").handler(h)});
}

// Names are padded to the longest full name, so "add" gets three blanks to match the six
// characters of "rm now".
constexpr const char* kToolHelp =
    "\x1b[4mtool\x1b[0m: Manage things\n"
    "\x1b[4mPositional Arguments\x1b[0m: 0\n"
    "\x1b[4mArguments\x1b[0m:\n"
    "  No flags available\n"
    "\x1b[4mSubcommands\x1b[0m:\n"
    "add   : Add a thing\n"
    "rm now: Remove a thing\n";

// A subcommand's help is headed by its own name alone, without the parent's "tool" before it.
constexpr const char* kAddHelp =
    "\x1b[4madd\x1b[0m: Add a thing\n"
    "\x1b[4mPositional Arguments\x1b[0m: 0\n"
    "\x1b[4mArguments\x1b[0m:\n"
    "  No flags available\n"
    "\x1b[4mSubcommands\x1b[0m:\n"
    "  No subcommands available\n";

// An empty child list gives a different error from tool's: there is nothing to list, so the
// message is the one Command::run gives for a parent.
Command lonely(Handler) { return Command::parent("lonely", "No children", {}); }

// Ignores the handler passed in, so the recorder's flag stays false as the error branch of the
// test demands.
Command failing(Handler) {
  return Command("fail", "Always fails")
      .handler([](const FlagMap&, const Positionals&) {
        return command::RunResult(tarn::err(std::string("could not start: no display")));
      });
}

// Rows fill these fields by position, so a new field belongs at the end with a default. A {} in
// the error place means no error is expected.
struct Case {
  const char* label;
  std::function<Command(Handler)> make;
  std::vector<std::string> args;
  // When set, the error's message; otherwise the handler ran with these.
  std::optional<std::string> error = {};
  // Holds each flag under both its long and its short name; a switch, or a value flag given no
  // value, maps to an empty list.
  FlagMap flags = {};
  Positionals positionals = {};
  // Standard output while processing.
  std::string out = {};
  // Whether the handler must have run (on success).
  bool runs = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The key is given without its dashes. The tail carries the suggestion line, or is empty when no
// name is close enough.
std::string unknown_app_flag(const std::string& key, const std::string& tail) {
  return "Error: Unknown flag '" + key + "' for command 'tarnview'" + kAppFlagList + tail;
}

// Has to stand above kCases: both are initialised at run time, in the order they appear, and the
// rows copy this string.
const std::string kNotAFlag = "Flags must start with '-' or '--'";

// Help counts only as the first word, or the first after a subcommand; later it is an unknown
// flag. Suggestions come in alphabetical order and stop at three: the empty key is contained in
// all six flag names, yet only cpu, gpu and light appear. A name two edits away still qualifies,
// as "rm" does for "ad". When both names of a flag are given, the short one wins, so "-l a --url
// b" stores "a" under both.
const Case kCases[] = {
    {"no arguments", app_command, {}, {}, {}, {}},
    {"long help", app_command, {"--help"}, {}, {}, {}, kAppHelp, false},
    {"short help", app_command, {"-h"}, {}, {}, {}, kAppHelp, false},
    {"help after a flag", app_command, {"-l", "x", "--help"}, unknown_app_flag("help", "")},
    {"help after a switch", app_command, {"-t", "-h"},
     unknown_app_flag("h", "\n  Did you mean: --light")},
    {"single-dash help word", app_command, {"-help"}, unknown_app_flag("help", "")},
    {"values up to the next flag", app_command, {"--url", "a", "b"}, {},
     {{"url", {"a", "b"}}, {"l", {"a", "b"}}}},
    {"value flag without value", app_command, {"--url"}, {}, {{"url", {}}, {"l", {}}}},
    {"empty value counts", app_command, {"--url", ""}, {}, {{"url", {""}}, {"l", {""}}}},
    {"positional after a switch", app_command, {"-t", "foo"},
     "Failed to parse flag 'foo': " + kNotAFlag},
    {"positional argument", app_command, {"foo"}, "Failed to parse flag 'foo': " + kNotAFlag},
    {"repeated switch", app_command, {"--gpu", "--gpu"}, {}, {{"gpu", {}}, {"g", {}}}},
    {"last occurrence wins", app_command, {"--url", "a", "--url", "b"}, {},
     {{"url", {"b"}}, {"l", {"b"}}}},
    {"empty key", app_command, {"--"}, unknown_app_flag("", "\n  Did you mean: --cpu, --gpu, --light")},
    {"short name wins", app_command, {"-l", "a", "--url", "b"}, {}, {{"l", {"a"}}, {"url", {"a"}}}},
    {"suggest by containment", app_command, {"--uR"},
     unknown_app_flag("uR", "\n  Did you mean: --tui, --url")},
    {"suggest by distance", app_command, {"--gpuu"},
     unknown_app_flag("gpuu", "\n  Did you mean: --cpu, --gpu")},
    {"nothing close", app_command, {"--x"}, unknown_app_flag("x", "")},
    {"mixed flags", app_command, {"--url", "a", "-p", "b", "--light"}, {},
     {{"url", {"a"}}, {"l", {"a"}}, {"pass", {"b"}}, {"p", {"b"}}, {"light", {}}, {"L", {}}}},
    {"two backends", app_command, {"-t", "-g"}, {},
     {{"t", {}}, {"tui", {}}, {"g", {}}, {"gpu", {}}}},

    {"missing required flag", greet, {"--loud"},
     "Missing required flag '--name' (or '-n') for command 'greet'\n  Description: Who to greet\n"
     "  Usage: --name <value>  or  -n <value>",
     {}, {}, kGreetHelp},
    {"required flag by short name", greet, {"-n", "bob"}, {}, {{"n", {"bob"}}, {"name", {"bob"}}}},
    {"unknown flag comes before missing", greet, {"--nme"},
     "Error: Unknown flag 'nme' for command 'greet'\n  Available flags:\n    --name\n    --loud\n"
     "  Did you mean: --name"},

    {"required positional may look like a flag", copy, {"--x", "--y"}, {}, {{"x", {}}, {"X", {}}},
     {"--y"}},
    {"required positional missing", copy, {},
     "Command 'copy' expects 1 positional argument(s), but 0 were provided\n  Missing 1 argument(s)"},
    {"extra word before the positional", copy, {"a", "b"}, "Failed to parse flag 'a': " + kNotAFlag},

    {"value flag keeps one value", opt, {"--name", "a", "b"}, {},
     {{"name", {"a"}}, {"N", {"a"}}}, {"b"}},
    {"value flag takes its value", opt, {"--name", "a"}, {}, {{"name", {"a"}}, {"N", {"a"}}}},
    {"switch leaves the positional", opt, {"--s", "a"}, {}, {{"s", {}}, {"S", {}}}, {"a"}},
    {"too many positionals", opt, {"a", "b"}, "Failed to parse flag 'a': " + kNotAFlag},

    {"parent without subcommand", tool, {},
     "Command 'tool' requires a subcommand\n  Available subcommands:\n    add\n    rm\n"
     "  Use 'tool --help' for more information"},
    {"unknown subcommand", tool, {"ad"},
     "Unknown subcommand 'ad' for command 'tool'\n  Available subcommands:\n    add\n    rm\n"
     "  Did you mean: add, rm"},
    {"unknown subcommand far from all", tool, {"deploy"},
     "Unknown subcommand 'deploy' for command 'tool'\n  Available subcommands:\n    add\n    rm"},
    {"parent help", tool, {"--help"}, {}, {}, {}, kToolHelp, false},
    {"subcommand help", tool, {"add", "-h"}, {}, {}, {}, kAddHelp, false},
    {"subcommand by first word", tool, {"rm"}, {}},
    {"flag before subcommand", tool, {"-v", "add"},
     "Command 'tool' requires a subcommand\n  Available subcommands:\n    add\n    rm\n"
     "  Use 'tool --help' for more information"},
    {"parent without subcommands", lonely, {}, "Cannot run a parent command directly"},
    {"flag on a parent", lonely, {"--v", "1"}, "Error: Unknown flag 'v' for command 'lonely'"},
    {"handler error", failing, {}, "could not start: no display"},
};

// The instantiated suite is called Table/ProcessCommand, so it does not clash with the plain
// TEST(ProcessCommand, ...) cases, which use another fixture class.
class ProcessCommand : public testing::TestWithParam<Case> {};

TEST_P(ProcessCommand, GivesTheExpectedOutcome) {
  const Case& c = GetParam();
  bool ran = false;
  FlagMap seen_flags;
  Positionals seen_positionals;
  // The recorder captures locals by reference, so the command must not outlive this test body. It
  // copies its arguments to keep them for the checks after the call.
  const Command cmd = c.make([&](const FlagMap& f, const Positionals& p) {
    ran = true;
    seen_flags = f;
    seen_positionals = p;
    return command::RunResult{};
  });

  // Only the call itself is captured. The capture has to end before the first assertion, or an
  // early return would leave it open for the next row.
  testing::internal::CaptureStdout();
  const auto result = command::process_command(c.args, cmd);
  const std::string out = testing::internal::GetCapturedStdout();

  // Checked on both paths, because a missing required flag prints help and fails too.
  EXPECT_EQ(out, c.out);
  if (c.error) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), *c.error);
    EXPECT_FALSE(ran);
  } else {
    ASSERT_TRUE(result.ok()) << result.error().message();
    // Help rows succeed without running the handler; the recorded maps then stay empty and match
    // the row's defaults.
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(seen_flags, c.flags);
    EXPECT_EQ(seen_positionals, c.positionals);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessCommand, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "single-dash help word" becomes single_dash_help_word. Labels that
                           // differ only in punctuation would collide.
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Callers can read the parts of an error without parsing its message. The available flags are not
// sorted, unlike the suggestions.
TEST(ProcessCommand, ReportsTheVariant) {
  const Command cmd = app_command(command_test::succeed);
  const std::vector<std::string> args{"--nope"};
  const auto r = command::process_command(args, cmd);
  ASSERT_FALSE(r.ok());
  const auto* e = r.error().get_if<command::CommandError::UnknownFlag>();
  // get_if gives null for another variant, so this must stop the test before e is dereferenced.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flag, "nope");
  EXPECT_EQ(e->command, "tarnview");
  EXPECT_EQ(e->available, (std::vector<std::string>{"url", "pass", "light", "tui", "cpu", "gpu"}));
}

// Calls the check directly because a surplus word on a command line fails earlier, as a malformed
// flag, as the row "extra word before the positional" shows.
TEST(ProcessCommand, GuardsThePositionalCount) {
  const Command cmd = copy(command_test::succeed);
  using command::parser::CommandParser;
  EXPECT_TRUE(CommandParser::validate_positional_args(1, cmd).ok());
  const auto r = CommandParser::validate_positional_args(3, cmd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Command 'copy' expects 1 positional argument(s), but 3 were provided\n"
            "  Too many arguments provided");
}

}  // namespace
