// What orvanel-update shows of an update under way: on a terminal one line
// redrawn in place (the file, files done of all, bytes, rate, time left),
// elsewhere a plain line per file, with --quiet nothing.
#ifndef ORVANEL_CONSOLE_PROGRESS_H_
#define ORVANEL_CONSOLE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "update/download_file.h"

struct ProgressState {
  std::string name;     // the file in transfer
  int filesDone = 0;    // 1-based, of the file in transfer
  int filesTotal = 0;
  uint64_t bytes = 0;       // received so far
  uint64_t bytesTotal = 0;  // 0: unknown
  double seconds = 0;       // since the update began
};

// "1.5 KiB", "12.0 MiB": bytes for a person.
std::string FormatBytes(uint64_t bytes);
// The terminal's line: "[3/40] map_01  update: 12.0 MiB of 40.0 MiB  4.0 MiB/s  0:07 left",
// at most width characters.
std::string ProgressLine(const ProgressState& state, size_t width);

class ConsoleProgress {
 public:
  enum class Mode { kQuiet, kLines, kTerminal };
  ConsoleProgress(Mode mode, FILE* out);

  // Shows the worker's state; called a few times a second.
  void Show(const CDownloadFile& download);
  // On a terminal, how far a long piece of work without a worker is
  // ("checking: 12000 of 100000 files (12%)").
  void ShowCount(const char* what, size_t done, size_t total);
  // Ends a redrawn line, so that what is printed next starts on its own.
  void Finish();

 private:
  // Draws line over the one on the terminal.
  void Draw(std::string line);

  Mode mode_;
  FILE* out_;
  int shownFile_ = 0;
  bool drawn_ = false;
  size_t drawnWidth_ = 0;  // of the line on the terminal now
  std::chrono::steady_clock::time_point start_;
};

#endif  // ORVANEL_CONSOLE_PROGRESS_H_
