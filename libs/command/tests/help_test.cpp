/*
 * Pins down the exact wording and layout of help texts and error messages, and which names are
 * suggested for a mistyped one. Commands are built in memory and only formatted, so no handler is
 * called. Errors and suggestions are checked from tables, one row per input with its full expected
 * result. A change to any of these texts, down to a space, has to be made here too.
 */
#include <command/error.hpp>
#include <command/help.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.hpp"

namespace {

using command::Command;
using command::CommandError;
using command::FlagMeta;
using command::HelpFormatter;

// `display` must write exactly what `format` returns. Capturing starts only after the first check
// and ends when the captured text is fetched.
TEST(Help, ApplicationCommand) {
  const Command c = command_test::app_command(command_test::succeed);
  EXPECT_EQ(HelpFormatter::format(c), command_test::kAppHelp);
  testing::internal::CaptureStdout();
  HelpFormatter::display(c);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), command_test::kAppHelp);
}

// Name widths are 4 for `out`, 8 for `taille` and 1 for `v`, so the rows get 0 to 7 spaces of
// padding. On screen the `taille` row sits one column to the left, as its short name fills two
// bytes but one column. The flag without a short name keeps a bare dash.
TEST(Help, ValueNamesPositionalsAndByteWidths) {
  FlagMeta out("out", "o", "Where to write", true);
  // Replaces the `<value>` that a required flag would show. It is one byte shorter than the other
  // hints and gets one space of padding.
  out.value_name = "<FILE>";
  FlagMeta size("taille", "é", "Size", false);  // two bytes of short name
  const Command c = command_test::leaf("copy files", "Copies",
                                       {out, size, FlagMeta("v", "", "Verbose", true)},
                                       {{"src", "From"}, {"destination", "To"}}, 2, 0);
  EXPECT_EQ(HelpFormatter::format(c),
            "\x1b[4mcopy files\x1b[0m: Copies\n"
            "\x1b[4mPositional Arguments\x1b[0m:\n"
            "  <src>          From\n"
            "  <destination>  To\n"
            "\x1b[4mArguments\x1b[0m:\n"
            "-o --out      <FILE>   Where to write\n"
            "-é --taille  [value]  Size\n"
            "- --v         <value>  Verbose\n"
            "\x1b[4mSubcommands\x1b[0m:\n"
            "  No subcommands available\n");
}

// The optional positional does not show: the line gives the required count alone.
TEST(Help, PositionalCountWithoutMetadata) {
  const Command c = command_test::leaf("copy", "Copies", {}, {}, 2, 1);
  EXPECT_EQ(HelpFormatter::format(c),
            "\x1b[4mcopy\x1b[0m: Copies\n"
            "\x1b[4mPositional Arguments\x1b[0m: 2\n"
            "\x1b[4mArguments\x1b[0m:\n"
            "  No flags available\n"
            "\x1b[4mSubcommands\x1b[0m:\n"
            "  No subcommands available\n");
}

// With no spec to ask, the positional count is 0 and there are no flags, so the output looks like
// that of a bare leaf.
TEST(Help, ParentWithoutSubcommands) {
  EXPECT_EQ(HelpFormatter::format(Command::parent("tool", "Tools", {})),
            "\x1b[4mtool\x1b[0m: Tools\n"
            "\x1b[4mPositional Arguments\x1b[0m: 0\n"
            "\x1b[4mArguments\x1b[0m:\n"
            "  No flags available\n"
            "\x1b[4mSubcommands\x1b[0m:\n"
            "  No subcommands available\n");
}

using E = CommandError;

struct MessageCase {
  CommandError error;
  std::string message;
};

// Variants that carry a list appear with it empty and filled, because an empty list must drop the
// whole "Available" block. For the count error, 2 expected and 0 given reads as 2 missing, while 3
// given for 1 reads as too many. The text of a failed run passes through without a prefix.
TEST(ErrorMessage, EveryVariant) {
  const MessageCase cases[] = {
      {E::MissingRequiredFlag{"url", "l", "Monitor base URL", "tarnview"},
       "Missing required flag '--url' (or '-l') for command 'tarnview'\n"
       "  Description: Monitor base URL\n"
       "  Usage: --url <value>  or  -l <value>"},
      {E::UnknownFlag{"x", "tarnview", {}}, "Error: Unknown flag 'x' for command 'tarnview'"},
      {E::UnknownFlag{"urk", "tarnview", {"url", "pass"}},
       "Error: Unknown flag 'urk' for command 'tarnview'\n  Available flags:\n    --url\n"
       "    --pass\n  Did you mean: --url"},
      {E::MissingSubcommand{"tool", {}},
       "Command 'tool' requires a subcommand\n  Use 'tool --help' for more information"},
      {E::MissingSubcommand{"tool kit", {"add"}},
       "Command 'tool kit' requires a subcommand\n  Available subcommands:\n    add\n"
       "  Use 'tool kit --help' for more information"},
      {E::UnknownSubcommand{"x", "tool", {}}, "Unknown subcommand 'x' for command 'tool'"},
      {E::UnknownSubcommand{"ADD", "tool", {"add", "remove"}},
       "Unknown subcommand 'ADD' for command 'tool'\n  Available subcommands:\n    add\n"
       "    remove\n  Did you mean: add"},
      {E::WrongPositionalCount{"copy", 2, 0},
       "Command 'copy' expects 2 positional argument(s), but 0 were provided\n"
       "  Missing 2 argument(s)"},
      {E::WrongPositionalCount{"copy", 1, 3},
       "Command 'copy' expects 1 positional argument(s), but 3 were provided\n"
       "  Too many arguments provided"},
      {E::FlagParse{"foo", "Flags must start with '-' or '--'"},
       "Failed to parse flag 'foo': Flags must start with '-' or '--'"},
      {E::Execution{"could not open window"}, "could not open window"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// The input is written without dashes, the form in which the parser passes on a flag key. The
// expected names carry `--`, which `find_suggestions` adds; the subcommand message above shows its
// suggestion without it.
struct SuggestCase {
  const char* input;
  std::vector<std::string> candidates;
  std::vector<std::string> expected;
};

// Kept in declaration order, not sorted, so the expected lists also show that results come out
// sorted.
const std::vector<std::string> kAppFlags{"url", "pass", "light", "tui", "cpu", "gpu"};

// Case is ignored and names up to two edits away are offered: from `ur`, `url` is 1 away and `tui`
// 2, while `cpu` is 3 and left out. At most three are returned, so `u` loses `url`, which is just
// as near as the others but sorts last. The empty input is special: `light` is five edits away and
// still listed.
TEST(FindSuggestions, Table) {
  const SuggestCase cases[] = {
      {"uR", kAppFlags, {"--tui", "--url"}},
      {"gpuu", kAppFlags, {"--cpu", "--gpu"}},
      {"", kAppFlags, {"--cpu", "--gpu", "--light"}},
      {"x", kAppFlags, {}},
      {"URL", kAppFlags, {"--url"}},
      {"ligt", kAppFlags, {"--light"}},
      {"u", kAppFlags, {"--cpu", "--gpu", "--tui"}},  // sorted, then the first three
      {"x", {}, {}},
      {"NAME", {"Name", "name"}, {"--Name", "--name"}},  // shown as given, in byte order
      // Distances count characters, not bytes: two substitutions.
      {"\u00e9t\u00e9", {"ete"}, {"--ete"}},
      // Full lower-casing, three times over so that a one-to-one mapping
      // would land at distance 0 and the full one at distance 3.
      // Capital I with dot above becomes i and a combining dot.
      {"\u0130\u0130\u0130", {"iii", "i\u0307i\u0307i\u0307"}, {"--i\u0307i\u0307i\u0307"}},
      // Capital sigma is final at the end of a word, also behind a combining
      // mark, and medial where a letter follows, also behind an apostrophe.
      {"\u0391\u03a3 \u0392\u03a3 \u0393\u0301\u03a3",
       {"\u03b1\u03c3 \u03b2\u03c3 \u03b3\u0301\u03c3",
        "\u03b1\u03c2 \u03b2\u03c2 \u03b3\u0301\u03c2"},
       {"--\u03b1\u03c2 \u03b2\u03c2 \u03b3\u0301\u03c2"}},
      {"\u03a3\u0391 \u0391\u03a3\u0391 \u0391\u03a3'\u0391",
       {"\u03c2\u03b1 \u03b1\u03c2\u03b1 \u03b1\u03c2'\u03b1",
        "\u03c3\u03b1 \u03b1\u03c3\u03b1 \u03b1\u03c3'\u03b1"},
       {"--\u03c3\u03b1 \u03b1\u03c3\u03b1 \u03b1\u03c3'\u03b1"}},
      // A lone capital sigma has no cased letter before it.
      {"\u03a3 \u03a3 \u03a3", {"\u03c2 \u03c2 \u03c2"}, {}},
  };
  // The input is printed on failure, since the rows have no names of their own.
  for (const auto& c : cases)
    EXPECT_EQ(command::error::find_suggestions(c.input, c.candidates), c.expected) << c.input;
}

}  // namespace
