// The one argument parser of the commands: flags and value options anywhere
// before "--", operands in order, and every misuse a usage error.
#include "tools/arguments.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

// The three options cover a flag, a value option with an alias and one without.
ParsedArguments Parse(const Args& args) {
  return ParseArguments(args, {{"--force"}, {"-o", "--output", "a file name"}, {"--item", {}, "a number"}});
}

TEST(Arguments, OptionsStandAnywhereBeforeTheDoubleDash) {
  // "out" goes to -o and is no operand. The first "--" is dropped and ends the options, so the
  // second one and the option names after it stay as operands.
  const ParsedArguments parsed = Parse({"a", "--force", "-o", "out", "b", "--", "-o", "--force", "--", "c"});
  EXPECT_TRUE(parsed.Has("--force"));
  EXPECT_EQ(parsed.Value("-o"), "out");
  EXPECT_FALSE(parsed.Has("--item"));
  EXPECT_EQ(parsed.Value("--item"), "");
  EXPECT_EQ(parsed.Operands(), (Args{"a", "b", "-o", "--force", "--", "c"}));
}

TEST(Arguments, AnAliasSetsTheOptionAndAValueMayStartWithADash) {
  // The value is taken without a look at its dash, the result is found under "-o", and the
  // repeated flag is allowed.
  const ParsedArguments parsed = Parse({"--output", "-x.m3d", "--force", "--force"});
  EXPECT_EQ(parsed.Value("-o"), "-x.m3d");
  EXPECT_TRUE(parsed.Has("--force"));
  EXPECT_TRUE(parsed.Operands().empty());
  // The empty string must count as an operand, since it has no first character to test.
  EXPECT_TRUE(ParseArguments({"", "x"}).Operands() == (Args{"", "x"}));
}

TEST(Arguments, MisusesAreUsageErrors) {
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-"}, "unknown option '-'"},
      {{"--forc"}, "unknown option '--forc'"},
      {{"--force=1"}, "unknown option '--force=1'"},
      {{"a", "-o"}, "-o needs a file name"},
      {{"-o", ""}, "-o needs a file name"},
      {{"-o", "a", "--output", "b"}, "--output given twice"},
  };
  // Messages name the spelling the user typed, so the last case expects "--output" although "-o"
  // came first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    try {
      Parse(c.args);
      ADD_FAILURE() << "no usage error";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
  EXPECT_THROW(ParseArguments({"--force"}), UsageError);  // a command without options
}

}  // namespace
}  // namespace vantrel::cli
