// orvanel-update: the launcher's update without its window, for servers'
// scripts, for operators who check a release, and for players whose
// installation was damaged. Run in an installation folder:
//   orvanel-update [--verify | --repair] [--quiet] [--limit-rate RATE]
// Exit codes: 0 up to date (or nothing wrong found); 1 the update, the
// check or a repair failed; 2 a wrong command line or no installation
// here; 3 a launcher or another orvanel-update runs; 130 interrupted
// (Ctrl+C): the transfers stop as when the launcher closes.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "config/installed_version.h"
#include "config/launcher_ini.h"
#include "console/progress.h"
#include "console/verify.h"
#include "log/log.h"
#include "platform/win32.h"

namespace {

// The launcher's own name: the two never update a folder at once.
const char kMutexName[] = "Orvanel Launcher";
const int kInterrupted = 130;

// Set by Ctrl+C (or a request to end); the update loop stops on it.
std::atomic<bool> interrupted{false};

BOOL WINAPI OnInterrupt(DWORD) {
  interrupted.store(true);
  return TRUE;
}

const char kUsage[] =
    "usage: orvanel-update [--verify | --repair] [--quiet] [--limit-rate RATE]\n"
    "\n"
    "Run in the game's folder. Brings the installation up to date from the\n"
    "update server, exactly as the launcher does (the same Debug.txt lines and\n"
    "System.ini saves).\n"
    "\n"
    "  --verify   check every installed file against what its version should\n"
    "             hold (size and SHA-256 when the server's updates are signed,\n"
    "             else only that it is there); report each missing or changed one\n"
    "  --repair   verify, fetch each missing or changed file again, then update\n"
    "  --quiet    print only errors\n"
    "  --limit-rate RATE\n"
    "             cap the download rate, in bytes per second or with K, M or G\n"
    "             (500K, 2M); 0: no cap. Without it, Launcher.ini's\n"
    "             MaxDownloadRate caps it, if set\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "Exit status: 0 up to date, or nothing wrong found; 1 the update, the check\n"
    "or a repair failed; 2 a wrong command line, or no installation here; 3 the\n"
    "launcher or another orvanel-update is running; 130 interrupted (Ctrl+C).\n";

struct Options {
  bool verify = false;
  bool repair = false;
  bool quiet = false;
  bool rateGiven = false;  // --limit-rate, over Launcher.ini's
  uint64_t rate = 0;       // its bytes per second; 0: no cap
};

// The built-in settings with the player's cap: --limit-rate, else
// Launcher.ini's.
UpdateSettings SettingsOf(const Options& options) {
  std::string problem;
  UpdateSettings settings = PlayerSettings(&problem);
  if (!problem.empty() && !options.rateGiven) {
    fprintf(stderr, "orvanel-update: %s\n", problem.c_str());
    LogMessage(("(!) " + problem + ".").c_str());  // as the launcher says it
  }
  if (options.rateGiven) settings.maxBytesPerSecond = options.rate;
  return settings;
}

int Fail(int code, const std::string& reason) {
  fprintf(stderr, "orvanel-update: %s\n", reason.c_str());
  return code;
}

const char* StateWord(FileState state) { return state == FileState::kMissing ? "missing" : "changed"; }

// The files checked; on a terminal a line says how far the check is.
std::vector<FileCheck> CheckFilesShown(const std::vector<ExpectedFile>& files, bool hashes,
                                       const Options& options) {
  DWORD mode = 0;
  const bool shown = !options.quiet && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  ConsoleProgress progress(shown ? ConsoleProgress::Mode::kTerminal : ConsoleProgress::Mode::kQuiet,
                           stdout);
  std::vector<FileCheck> checks = CheckFiles(files, hashes, [&](size_t checked) {
    progress.ShowCount("checking", checked, files.size());
  });
  progress.Finish();
  return checks;
}

// Verify, and with repair fetch what is wrong. 0 when nothing is wrong (or
// everything wrong was repaired).
int CheckInstallation(const Options& options, const UpdateSettings& settings) {
  Installation installation(settings, &interrupted);
  std::string reason;
  if (!installation.Load(&reason)) {
    if (interrupted.load()) return Fail(kInterrupted, "interrupted");
    return Fail(1, reason);
  }
  bool hashes = installation.Signed();
  std::vector<FileCheck> checks = CheckFilesShown(installation.Expected(), hashes, options);
  std::vector<const FileCheck*> wrong;
  for (const FileCheck& check : checks) {
    if (check.state != FileState::kGood) wrong.push_back(&check);
  }
  auto said = [&options](const FileCheck& check) {
    // What --repair mends is no error: --quiet keeps it to itself.
    if (!options.repair || !options.quiet) {
      printf("%s: %s (of %s)\n", StateWord(check.state), check.file.localPath.c_str(),
             VersionText(check.file.version).c_str());
    }
  };
  int repaired = 0;
  if (!options.repair) {
    for (const FileCheck* check : wrong) said(*check);
  } else {
    std::vector<ExpectedFile> files;
    for (const FileCheck* check : wrong) files.push_back(check->file);
    bool stopped = false;
    installation.RepairEach(files, [&](size_t i, bool ok, const std::string& why) {
      if (stopped || (stopped = !ok && interrupted.load())) return;
      said(*wrong[i]);
      if (ok) {
        ++repaired;
        if (!options.quiet) printf("repaired: %s\n", files[i].localPath.c_str());
      } else {
        fprintf(stderr, "orvanel-update: %s not repaired: %s\n", files[i].localPath.c_str(),
                why.c_str());
      }
      fflush(stdout);
    });
    if (stopped) return Fail(kInterrupted, "interrupted; the next run carries on from here");
  }
  if (!options.quiet) {
    printf("%zu file%s of %s checked%s: %d missing or changed\n", checks.size(),
           checks.size() == 1 ? "" : "s", VersionText(InstalledVersion()).c_str(),
           hashes ? " by size and SHA-256" : " for presence only", static_cast<int>(wrong.size()));
    if (!hashes) {
      printf("this build has no publisher key: presence only (%s)\n",
             installation.ServerSigns()
                 ? "the server's updates are signed: orvanel-update built with the publisher's "
                   "public key checks each file's size and SHA-256"
                 : "the server's updates are not signed either");
    }
  }
  fflush(stdout);
  if (options.repair) return repaired == static_cast<int>(wrong.size()) ? 0 : 1;
  return wrong.empty() ? 0 : 1;
}

int Update(const Options& options, const UpdateSettings& settings) {
  DWORD mode = 0;
  bool terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
  ConsoleProgress progress(options.quiet ? ConsoleProgress::Mode::kQuiet
                           : terminal    ? ConsoleProgress::Mode::kTerminal
                                         : ConsoleProgress::Mode::kLines,
                           stdout);
  auto download = std::make_unique<CDownloadFile>(settings);
  while (download->workerEnded.load(std::memory_order_acquire) == 0) {
    if (interrupted.load()) {
      // As the launcher closing: the transfers abort, and what the update
      // has installed and saved stays.
      download.reset();
      progress.Finish();
      return Fail(kInterrupted, "interrupted; the next run carries on from here");
    }
    progress.Show(*download);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  download->WaitForWorker();
  progress.Show(*download);
  progress.Finish();
  if (download->upToDate.load(std::memory_order_acquire) == 0) {
    // The worker's own last line says why (the same as Debug.txt's last).
    const std::string& why = download->LastLine();
    int code = Fail(1, "the update failed" + (why.empty() ? std::string() : ": " + why));
    std::string failure = download->LastFailure();
    if (!failure.empty()) Fail(code, failure);
    return code;
  }
  if (!options.quiet) {
    printf("up to date: %s\n", VersionText(InstalledVersion()).c_str());
    // With a signed index the installed sizes are known: what the update
    // cost beside what it installed.
    uint64_t installed = download->bytesTotal.load(std::memory_order_relaxed);
    if (installed > 0) {
      int patched = download->progress.filesPatched.load(std::memory_order_relaxed);
      printf("moved %s for %s installed",
             FormatBytes(download->progress.bytesArrived.load(std::memory_order_relaxed)).c_str(),
             FormatBytes(installed).c_str());
      if (patched > 0) printf("; %d file%s came as a patch", patched, patched == 1 ? "" : "s");
      printf("\n");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    } else if (strcmp(arg, "--version") == 0) {
      printf("orvanel-update %s\n", ORVANEL_VERSION);
      return 0;
    } else if (strcmp(arg, "--verify") == 0) {
      options.verify = true;
    } else if (strcmp(arg, "--repair") == 0) {
      options.repair = true;
    } else if (strcmp(arg, "--quiet") == 0 || strcmp(arg, "-q") == 0) {
      options.quiet = true;
    } else if (strcmp(arg, "--limit-rate") == 0) {
      if (i + 1 == argc) return Fail(2, "--limit-rate needs a rate, as 500K or 2M");
      const std::string rate = argv[++i];
      options.rateGiven = true;
      std::string why;
      if (rate != "0" && !ParseRate(rate, &options.rate, &why)) {
        return Fail(2, "--limit-rate " + rate + " " + why +
                           " (bytes per second, as 500K or 2M, at least 1K; 0: no cap)");
      }
    } else {
      return Fail(2, std::string("unknown option ") + arg + " (see orvanel-update --help)");
    }
  }
  if (options.verify && options.repair) return Fail(2, "--verify and --repair: give one of them");

  HANDLE other = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutexName);
  if (other != nullptr) {
    CloseHandle(other);
    return Fail(3, "the launcher or another orvanel-update is running; try again once it has closed");
  }
  HANDLE mine = CreateMutexA(nullptr, FALSE, kMutexName);
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
  int code;
  if (!LoadInstalledVersion()) {
    code = Fail(2, "no System.ini with a version here: run it in the game's folder");
  } else if (options.verify || options.repair) {
    const UpdateSettings settings = SettingsOf(options);
    code = CheckInstallation(options, settings);
    if (options.repair && code == 0) code = Update(options, settings);
  } else {
    code = Update(options, SettingsOf(options));
  }
  if (mine != nullptr) {
    ReleaseMutex(mine);
    CloseHandle(mine);
  }
  return code;
}
