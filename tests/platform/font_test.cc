// The D3DX font's line layout, measured by a fixed width per character.
#include "platform/linux/d3dx9_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/d3d9.h"

namespace {

using Lines = std::vector<std::string>;

int SevenPerCharacter(const std::string& line) { return 7 * static_cast<int>(line.size()); }

TEST(BreakLines, AsDrawTextLaysThemOut) {
  struct Case {
    const char* text;
    DWORD format;
    int width;
    Lines lines;
  };
  const Case cases[] = {
      {"Orvanel is up to date.", DT_RIGHT, 575, {"Orvanel is up to date."}},
      {"one\ntwo", 0, 575, {"one", "two"}},
      {"one\ntwo", DT_SINGLELINE, 575, {"one\ntwo"}},
      {"aaa bbb ccc", DT_WORDBREAK, 7 * 7, {"aaa bbb", "ccc"}},       // 49 px hold "aaa bbb"
      {"aaa bbb ccc", DT_WORDBREAK, 7 * 7 - 1, {"aaa", "bbb", "ccc"}},
      {"aaa bbb", 0, 10, {"aaa bbb"}},                              // no break without the flag
      {"averyveryverylongword x", DT_WORDBREAK, 35, {"averyveryverylongword", "x"}},
      {"ab\ncd ef", DT_WORDBREAK, 14, {"ab", "cd", "ef"}},
      {"", DT_WORDBREAK, 100, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::BreakLines(c.text, c.format, c.width, SevenPerCharacter), c.lines)
        << c.text << " in " << c.width;
  }
}

}  // namespace
