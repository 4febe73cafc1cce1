/*
 * Exercises Command without the parser: each test builds a command through the chained builders,
 * then runs it or queries it with hand-made flag maps. Builders return a new command and leave the
 * one they were called on as it was, so results can be compared side by side. Where it matters
 * which handler ran, the handler fails with a text of its own and the test looks for that text in
 * the error.
 */
#include <command/types.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using command::Command;
using command::FlagMap;
using command::FlagMeta;
using command::Positionals;
using command::RunResult;

RunResult fails_with(const char* text) { return tarn::err(std::string(text)); }

// Dereferences the pointer, so the command must be a parent; callers check parent() for null
// first.
Command::Parent parent_of(const Command& c) { return *c.parent(); }

// A command without a handler succeeds. Running it checks nothing: an undeclared flag and two
// unrequested positionals are accepted.
TEST(Command, NewCommandRunsAndHasNoFlags) {
  const Command c("serve", "Serve files");
  EXPECT_TRUE(c.run({}, {}).ok());
  EXPECT_TRUE(c.run({{"anything", {"x"}}}, {"a", "b"}).ok());
  EXPECT_TRUE(c.get_flag_names().empty());
  EXPECT_TRUE(c.get_subcommand_names().empty());
}

// Adding a flag builds a new spec, which has to carry the existing handler along; losing it would
// make the run succeed instead of failing with "one".
TEST(Command, FlagAfterHandlerKeepsTheHandler) {
  const Command c = Command("serve", "")
                        .handler([](const FlagMap&, const Positionals&) { return fails_with("one"); })
                        .flag(FlagMeta("url", "l", "", false))
                        .flag(FlagMeta("pass", "p", "", false));
  const auto r = c.run({}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "one");
  EXPECT_EQ(c.get_flag_names(), (std::vector<std::string>{"url", "pass"}));
}

// The counter staying at 0 shows that the first handler is dropped, not chained before the second.
TEST(Command, SecondHandlerReplacesTheFirst) {
  int first = 0;
  const Command c = Command("serve", "")
                        .handler([&](const FlagMap&, const Positionals&) {
                          ++first;
                          return RunResult{};
                        })
                        .handler([](const FlagMap&, const Positionals&) { return fails_with("two"); });
  const auto r = c.run({}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "two");
  EXPECT_EQ(first, 0);
}

TEST(Command, HandlerReceivesItsArguments) {
  FlagMap seen;
  Positionals seen_pos;
  const Command c = Command("serve", "").handler([&](const FlagMap& f, const Positionals& p) {
    seen = f;
    seen_pos = p;
    return RunResult{};
  });
  ASSERT_TRUE(c.run({{"url", {"a"}}}, {"x"}).ok());
  EXPECT_EQ(seen, (FlagMap{{"url", {"a"}}}));
  EXPECT_EQ(seen_pos, (Positionals{"x"}));
}

// On a parent, flag and handler have no effect and report no error: the required flag vanishes,
// and name, description and children stay.
TEST(Command, BuildersLeaveAParentAlone) {
  const Command p = Command::parent("tool", "Tools", {Command("add", "Add")});
  const Command q = p.flag(FlagMeta("url", "l", "", true))
                        .handler([](const FlagMap&, const Positionals&) { return RunResult{}; });
  ASSERT_NE(q.parent(), nullptr);
  EXPECT_EQ(q.name(), "tool");
  EXPECT_EQ(q.about(), "Tools");
  EXPECT_TRUE(q.get_flag_names().empty());
  EXPECT_EQ(q.get_subcommand_names(), (std::vector<std::string>{"add"}));
  EXPECT_EQ(parent_of(q).subcommands.size(), 1u);
  // Still fails although a succeeding handler was passed, so the parent did not take it.
  const auto r = q.run({}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot run a parent command directly");
}

// Extending a shared base must not alter it: a keeps one flag after b, derived from it, has two.
TEST(Command, BuildingNeverChangesASharedSpec) {
  const Command a = Command("serve", "").flag(FlagMeta("url", "l", "", false));
  const Command b = a.flag(FlagMeta("pass", "p", "", false));
  EXPECT_EQ(a.get_flag_names(), (std::vector<std::string>{"url"}));
  EXPECT_EQ(b.get_flag_names(), (std::vector<std::string>{"url", "pass"}));
}

// The counts 1 and 2 differ so that a swap would show. The handler fails with its first
// positional, so one error text proves both that the call is forwarded and that its arguments
// arrive.
TEST(Command, FromDynCopiesEverythingAndForwards) {
  auto base = std::make_shared<const command::ClosureCommandSpec>(
      std::vector<FlagMeta>{FlagMeta("url", "l", "Where", true)},
      std::vector<command::PositionalMeta>{{"file", "The file"}},
      [](const FlagMap&, const Positionals& p) { return fails_with(p.at(0).c_str()); }, 1, 2);
  const auto copy = command::ClosureCommandSpec::from_dyn(base);
  ASSERT_EQ(copy.flags().size(), 1u);
  EXPECT_EQ(copy.flags()[0].help, "Where");
  EXPECT_TRUE(copy.flags()[0].required);
  ASSERT_EQ(copy.positional_metadata().size(), 1u);
  EXPECT_EQ(copy.positional_metadata()[0].description, "The file");
  EXPECT_EQ(copy.num_positional_args(), 1u);
  EXPECT_EQ(copy.num_optional_positional_args(), 2u);
  const auto r = copy.run({}, {"forwarded"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "forwarded");
}

// Leading blanks are skipped and the name ends at the next one. Unicode blanks count too, such as
// the ideographic space, the no-break space and the line separator, while accented letters stay
// whole.
TEST(Command, GetNameIsTheFirstWord) {
  EXPECT_EQ(Command("  serve now", "").get_name(), "serve");
  EXPECT_EQ(Command("serve", "").get_name(), "serve");
  EXPECT_EQ(Command("\u3000serve\u00a0now", "").get_name(), "serve");
  EXPECT_EQ(Command("d\u00e9j\u00e0\u2028vu", "").get_name(), "d\u00e9j\u00e0");
}

// Each statement runs in a child process, whose error output must match the pattern. GoogleTest
// runs suites with names ending in DeathTest first, before other tests can start threads.
TEST(CommandDeathTest, NameWithoutAWordIsFatal) {
  EXPECT_DEATH((void)Command(" \t\u2003", "").get_name(), "Invalid command name:");
  EXPECT_DEATH((void)Command("", "").get_name(), "Invalid command name: ");
}

struct NormalizeCase {
  FlagMap in;
  FlagMap out;
};

// A value under either name is copied to the other, and the short name wins a conflict: url "a"
// with l "b" gives "b" for both. Undeclared flags stay untouched.
TEST(Command, NormalizeFlags) {
  const Command c = Command("serve", "").flag(FlagMeta("url", "l", "", false));
  const NormalizeCase cases[] = {
      {{{"l", {"a"}}}, {{"l", {"a"}}, {"url", {"a"}}}},
      {{{"url", {"a"}}}, {{"l", {"a"}}, {"url", {"a"}}}},
      {{{"url", {"a"}}, {"l", {"b"}}}, {{"l", {"b"}}, {"url", {"b"}}}},
      {{{"other", {"x"}}}, {{"other", {"x"}}}},
      {{}, {}},
  };
  for (const auto& tc : cases) {
    // normalize_flags edits the map in place, so it works on a copy of the constant row.
    FlagMap m = tc.in;
    c.normalize_flags(m);
    EXPECT_EQ(m, tc.out);
  }
}

// A flag without a short name must not gain an entry under the empty key.
TEST(Command, NormalizeIgnoresAnEmptyShortName) {
  const Command c = Command("serve", "").flag(FlagMeta("url", "", "", false));
  FlagMap m{{"url", {"a"}}};
  c.normalize_flags(m);
  EXPECT_EQ(m, (FlagMap{{"url", {"a"}}}));
}

// Either name satisfies a requirement, even with an empty value list, since presence is what
// counts. Missing flags come back in declaration order.
TEST(Command, MissingRequiredFlags) {
  const Command c = Command("serve", "")
                        .flag(FlagMeta("url", "l", "", true))
                        .flag(FlagMeta("pass", "p", "", false))
                        .flag(FlagMeta("user", "", "", true));
  auto names = [&](const FlagMap& m) {
    std::vector<std::string> out;
    for (const auto& f : c.get_missing_required_flags(m)) out.push_back(f.name);
    return out;
  };
  EXPECT_EQ(names({}), (std::vector<std::string>{"url", "user"}));
  EXPECT_EQ(names({{"l", {}}}), (std::vector<std::string>{"user"}));
  EXPECT_EQ(names({{"url", {}}, {"user", {"me"}}}), (std::vector<std::string>{}));
  // A lone "--" gives the empty key, which names no flag.
  EXPECT_EQ(names({{"", {}}, {"url", {}}}), (std::vector<std::string>{"user"}));
}

}  // namespace
