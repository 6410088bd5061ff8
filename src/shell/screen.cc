#include "shell/screen.h"

#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "shell/layout.h"
#include "shell/cmain.h"

namespace {

using layout::kColumnLeft;
using layout::kColumnWidth;
using layout::kCountLineTop;
using layout::kFileLineTop;
using layout::Place;

enum Slot { kBackground = 0, kPlayImage = 1, kPlayHover = 2, kTrack = 3, kFill = 4 };

void DrawSlot(int slot, int x, int y) {
  CSprite* sprite = mainObject->graphics.sprites[slot];
  if (sprite != nullptr) sprite->Draw(x, y);
}
void DrawSlot(int slot, Place place) { DrawSlot(slot, place.x, place.y); }

// The fill at a fraction of its width; nothing for no progress, never drawn
// backwards.
void DrawFill(double fraction, Place place) {
  CSprite* fill = mainObject->graphics.sprites[kFill];
  if (fill == nullptr || !(fraction > 0.0)) return;
  fill->scaleX = static_cast<float>(fraction);
  fill->Draw(place.x, place.y);
}

// The share of all files done, counting the current one by its percent;
// 0 before the first file starts and when there are no files.
double OverallFraction(int filesDone, int filesTotal, int percent) {
  if (filesTotal <= 0 || filesDone <= 0) return 0.0;
  double fraction = ((filesDone - 1) + percent / 100.0) / filesTotal;
  return fraction > 0.0 ? fraction : 0.0;
}

}  // namespace

// In the layout's own order: the files done so far and the current one's
// share, times 100, then divided by the total. Dividing first rounds
// differently about once in a thousand states (1 of 3 at 21 % is 7, not 6).
int OverallPercent(int filesDone, int filesTotal, int percent) {
  if (filesTotal <= 0 || filesDone <= 0) return 0;
  double overall = ((filesDone - 1) + percent / 100.0) * 100.0 / filesTotal;
  return overall > 0.0 ? static_cast<int>(overall) : 0;
}

void DrawAnchoredText(const char* text, int left, int top, D3DCOLOR colour) {
  ID3DXFont* font = mainObject->graphics.font;
  if (font == nullptr) return;
  RECT rect = {left, top, left, top};
  int length = static_cast<int>(strlen(text));
  font->DrawTextA(nullptr, text, length, &rect, DT_CALCRECT, 0);
  font->DrawTextA(nullptr, text, length, &rect, 0, colour);
}

void DrawColumnText(const char* text, int top) {
  ID3DXFont* font = mainObject->graphics.font;
  if (font == nullptr) return;
  RECT rect = {kColumnLeft, top, kColumnLeft, top};
  int length = static_cast<int>(strlen(text));
  font->DrawTextA(nullptr, text, length, &rect, DT_CALCRECT, 0);
  int width = rect.right - rect.left;
  DWORD format = DT_RIGHT;
  if (width > kColumnWidth) {
    format = DT_RIGHT | DT_WORDBREAK;
    int lines = (width + kColumnWidth - 1) / kColumnWidth;
    rect.bottom *= lines;  // the bottom itself, as the layout has always done
  }
  rect.right = kColumnLeft + kColumnWidth;
  font->DrawTextA(nullptr, text, length, &rect, format, kTextColour);
}

void DrawScreen() {
  CMain* main = mainObject;
  int16_t x, y, wheel;
  BYTE left, right, middle, extra;
  main->mouse.Poll(&x, &y, &wheel, &left, &right, &middle, &extra);

  CDownloadFile* download = main->download;
  DrawSlot(kBackground, 0, 0);
  if (download->upToDate.load(std::memory_order_acquire) && CMain::PointerOnPlay(x, y)) {
    DrawSlot(kPlayHover, layout::kPlay.left, layout::kPlay.top);
  }

  // The game was started: the launcher has ended (the client ran, or did
  // not start), and nothing more is drawn.
  if (!main->HandlePointer(x, y, left, right)) return;

  const int bottomLine = main->screenHeight - layout::kBottomLineRise;
  char* text = main->screenText;
  const size_t size = sizeof main->screenText;
  if (download->upToDate.load(std::memory_order_acquire)) {
    DrawSlot(kPlayImage, layout::kPlay.left, layout::kPlay.top);
    DrawColumnText("Orvanel is up to date.", bottomLine);
  } else if (download->workerEnded.load(std::memory_order_acquire)) {
    // The worker gave up (no server, a missing file, a full disk): nothing
    // more will happen in this run, and the screen must not say otherwise.
    DrawColumnText("Update failed. Please try again later.", bottomLine);
  } else if (download->updating.load(std::memory_order_acquire)) {
    char name[PublishedName::kSize];
    download->currentName.Get(name);
    snprintf(text, size, "%s", name);
    DrawColumnText(text, kFileLineTop);

    int percent = download->progress.percent.load(std::memory_order_relaxed);
    snprintf(text, size, "Download Progress (%d%%)", percent);
    DrawAnchoredText(text, kColumnLeft, kFileLineTop, kTextColour);
    DrawSlot(kTrack, layout::kFileTrack);
    DrawFill(percent / 100.0, layout::kFileFill);

    int filesDone = download->filesDone.load(std::memory_order_acquire);
    int filesTotal = download->filesTotal.load(std::memory_order_relaxed);
    snprintf(text, size, "%d/%d", filesDone, filesTotal);
    DrawColumnText(text, kCountLineTop);
    percent = download->progress.percent.load(std::memory_order_relaxed);
    snprintf(text, size, "Overall Progress (%d%%)", OverallPercent(filesDone, filesTotal, percent));
    DrawAnchoredText(text, kColumnLeft, kCountLineTop, kTextColour);
    DrawSlot(kTrack, layout::kOverallTrack);
    DrawFill(OverallFraction(filesDone, filesTotal, percent), layout::kOverallFill);

    DrawAnchoredText("Downloading updates. Please wait...", layout::kWaitLineLeft, bottomLine,
                     kTextColour);
  } else {
    DrawAnchoredText("Checking for updates. Please wait...", layout::kWaitLineLeft, bottomLine,
                     kTextColour);
  }

  Version installed = InstalledVersion();
  snprintf(text, size, "Version %s", VersionText(installed).c_str());
  DrawAnchoredText(text, layout::kVersionLeft, bottomLine, kTextColour);

  snprintf(text, size, "(%d,%d)", x, y);
  DrawAnchoredText(text, static_cast<int16_t>(x + layout::kReadoutOffset.x),
                   static_cast<int16_t>(y + layout::kReadoutOffset.y), kPointerColour);
}
