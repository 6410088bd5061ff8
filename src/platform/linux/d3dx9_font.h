// The D3DX font's line layout, apart from any font, for d3dx9_font.cc and
// its tests.
#ifndef ORVANEL_PLATFORM_LINUX_D3DX9_FONT_H_
#define ORVANEL_PLATFORM_LINUX_D3DX9_FONT_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/types.h"

namespace platform {

// The lines DrawTextA lays text out in: a line feed starts a line unless
// DT_SINGLELINE; with DT_WORDBREAK words go onto the next line where the
// line would grow wider than width, as measure tells; a word wider than the
// width stays whole on a line of its own.
std::vector<std::string> BreakLines(const std::string& text, DWORD format, int width,
                                    const std::function<int(const std::string&)>& measure);

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_D3DX9_FONT_H_
