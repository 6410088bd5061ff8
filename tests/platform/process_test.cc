// The process family: a command line split as the Windows C runtime splits
// one, and the client started through the family's backend.
#include "platform/linux/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

TEST(SplitCommandLine, AsTheWindowsRuntimeSplitsIt) {
  struct Case {
    const char* line;
    Arguments arguments;
  };
  const Case cases[] = {
      {"Orvanel Launcher", {"Orvanel", "Launcher"}},
      {"  lead\tand  trail  ", {"lead", "and", "trail"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\"", {""}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},          // backslashes before no quote stay
      {"a\\\"b", {"a\"b"}},                          // \" is a quote
      {"a\\\\\\\"b", {"a\\\"b"}},                    // \\\" is a backslash and a quote
      {"a\\\\\"b c\"", {"a\\b c"}},                  // \\" is a backslash, then quoting
      {"\"a\"\"b\"", {"a\"b"}},                      // "" inside quotes is one quote
      {"x\"y z\"w", {"xy zw"}},                      // quotes inside an argument group
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments) << c.line;
  }
  EXPECT_EQ(platform::SplitCommandLine(nullptr), Arguments{});
}

}  // namespace
