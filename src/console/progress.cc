#include "console/progress.h"

namespace {

const size_t kTerminalWidth = 79;

std::string Clock(double seconds) {
  long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// The local path of the update's file n (1-based, over all versions).
std::string LocalPathOfFile(const CDownloadFile& download, int n) {
  for (int v = 0; v < download.versionCount; ++v) {
    const VersionRecord& record = download.records[v];
    if (n <= record.fileCount) return LocalPathOf(record.files[n - 1]);
    n -= record.fileCount;
  }
  return "";
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ProgressLine(const ProgressState& state, size_t width) {
  const std::string files =
      "[" + std::to_string(state.filesDone) + "/" + std::to_string(state.filesTotal) + "] ";
  // The bytes, rate and time are the whole update's, never the file's.
  std::string totals = "  update: " + FormatBytes(state.bytes);
  if (state.bytesTotal > 0) totals += " of " + FormatBytes(state.bytesTotal);
  // The rate over the whole update so far: steadier than the last second's.
  if (state.seconds >= 1.0) {
    double rate = static_cast<double>(state.bytes) / state.seconds;
    totals += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    if (state.bytesTotal > state.bytes && rate > 0) {
      totals += "  " + Clock(static_cast<double>(state.bytesTotal - state.bytes) / rate) + " left";
    }
  }
  // A long name gives way, so that the totals always show.
  std::string name = state.name;
  const size_t room = width > files.size() + totals.size() ? width - files.size() - totals.size() : 0;
  if (name.size() > room) name = room > 3 ? name.substr(0, room - 3) + "..." : "";
  std::string line = files + name + totals;
  if (line.size() > width) line.resize(width);
  return line;
}

ConsoleProgress::ConsoleProgress(Mode mode, FILE* out)
    : mode_(mode), out_(out), start_(std::chrono::steady_clock::now()) {}

void ConsoleProgress::Show(const CDownloadFile& download) {
  if (mode_ == Mode::kQuiet) return;
  ProgressState state;
  char name[PublishedName::kSize];
  download.currentName.Get(name);
  state.name = name;
  state.filesDone = download.filesDone.load(std::memory_order_acquire);
  state.filesTotal = download.filesTotal.load(std::memory_order_acquire);
  if (state.filesDone == 0) return;  // still the manifest
  if (mode_ == Mode::kLines) {
    // Every file that began since the last look, each by its local path
    // (the tables are complete once a file has begun).
    for (int n = shownFile_ + 1; n <= state.filesDone; ++n) {
      fprintf(out_, "%d/%d %s\n", n, state.filesTotal, LocalPathOfFile(download, n).c_str());
    }
    if (state.filesDone > shownFile_) fflush(out_);
    shownFile_ = state.filesDone;
    return;
  }
  // The files ended so far, read ahead of the walk too: a large file the
  // walk waits for does not hold the count back while small ones arrive.
  int arrived = download.progress.filesArrived.load(std::memory_order_relaxed);
  if (arrived > state.filesDone) state.filesDone = arrived;
  state.bytes = download.progress.bytesArrived.load(std::memory_order_relaxed);
  // What is expected to move, not what is installed: a patch of 0.5 MiB
  // for a 50 MiB file counts 0.5 MiB.
  state.bytesTotal = download.progress.bytesExpected.load(std::memory_order_relaxed);
  state.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  Draw(ProgressLine(state, kTerminalWidth));
}

void ConsoleProgress::ShowCount(const char* what, size_t done, size_t total) {
  if (mode_ != Mode::kTerminal || total == 0) return;
  char line[128];
  snprintf(line, sizeof line, "%s: %zu of %zu files (%zu%%)", what, done, total,
           done * 100 / total);
  Draw(line);
}

void ConsoleProgress::Draw(std::string line) {
  // Back to the line's start, the line, and spaces over what is left of
  // the longer one before (no escape sequences: a Windows console shows
  // them as they are unless told otherwise).
  size_t drawn = line.size();
  if (line.size() < drawnWidth_) line.append(drawnWidth_ - line.size(), ' ');
  drawnWidth_ = drawn;
  fprintf(out_, "\r%s", line.c_str());
  fflush(out_);
  drawn_ = true;
}

void ConsoleProgress::Finish() {
  if (drawn_) fputc('\n', out_);
  drawn_ = false;
  fflush(out_);
}
