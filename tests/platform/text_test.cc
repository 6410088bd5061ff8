// The layer's text for SDL_ttf: Windows-1252, as a Western Windows draws the
// launcher's 8-bit names, turned into UTF-8.
#include "platform/linux/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Convert(const std::string& text) {
  return platform::Windows1252ToUtf8(text.data(), text.size());
}

TEST(Windows1252ToUtf8, EveryRangeAsWindowsDrawsIt) {
  struct Case {
    std::string windows;
    std::string utf8;
  };
  const Case cases[] = {
      {"map_01", "map_01"},
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"\x85", "\xE2\x80\xA6"},                 // ellipsis
      {"\x8A\x9A", "\xC5\xA0\xC5\xA1"},         // S and s with caron
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"\x96\x97", "\xE2\x80\x93\xE2\x80\x94"},  // en and em dash
      {"\x99", "\xE2\x84\xA2"},                 // trade mark
      {"\x9F", "\xC5\xB8"},                     // Y with diaeresis
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: kept
      {"caf\xE9", "caf\xC3\xA9"},               // Latin-1 above 0x9F
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.windows), c.utf8);
}

}  // namespace
