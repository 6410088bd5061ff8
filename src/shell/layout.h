// The launcher screen's layout, in window pixels from the client area's
// top-left corner: where the screen draws each part, and where the gestures
// look for Play. The screen, the gestures and the tests share it.
#ifndef ORVANEL_SHELL_LAYOUT_H_
#define ORVANEL_SHELL_LAYOUT_H_

namespace layout {

struct Place {
  int x, y;
};

// Both ends included: Play covers x 622 to 788 and y 494 to 589.
struct Rectangle {
  int left, top, right, bottom;
  constexpr bool Contains(int x, int y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

// The Play button: its image and its hover image at the top-left corner.
constexpr Rectangle kPlay = {622, 494, 788, 589};

// The text column, right-aligned: the file name, the file count and the
// status lines that end at its right edge.
constexpr int kColumnLeft = 45;
constexpr int kColumnWidth = 575;
constexpr int kColumnRight = kColumnLeft + kColumnWidth;
constexpr int kFileLineTop = 499;
constexpr int kCountLineTop = 537;
// The bottom line's top is this far above the window's bottom edge.
constexpr int kBottomLineRise = 27;
// Left edges on the bottom line: the version, and the "Please wait..." lines.
constexpr int kVersionLeft = 20;
constexpr int kWaitLineLeft = 420;

// The two progress bars: each track, then its fill at a fraction of its width.
constexpr Place kFileTrack = {40, 512};
constexpr Place kFileFill = {45, 517};
constexpr Place kOverallTrack = {40, 550};
constexpr Place kOverallFill = {45, 555};

// The pointer readout, drawn this far right of and below the pointer.
constexpr Place kReadoutOffset = {5, 20};

}  // namespace layout

#endif  // ORVANEL_SHELL_LAYOUT_H_
