// The player's own settings, in an optional Launcher.ini beside System.ini
// (System.ini stays the installed version's alone):
//   MaxDownloadRate = 2M
// Lines "Key = value"; blank lines, [sections] and lines starting with ';'
// or '#' are skipped, and keys this build does not know are left to later
// ones, but for one a letter or two from a known key: a slip, said.
#ifndef ORVANEL_CONFIG_LAUNCHER_INI_H_
#define ORVANEL_CONFIG_LAUNCHER_INI_H_

#include <cstdint>
#include <string>

extern const char kLauncherIniPath[];  // "Launcher.ini"

struct LauncherIni {
  uint64_t maxDownloadRate = 0;  // bytes per second over every transfer; 0: no cap
};

// A rate as curl's --limit-rate spells it: bytes per second, or with a
// suffix K, M or G (powers of 1024, either case), at least 1K and below
// 1000G. False for anything else, with why saying what is wrong ("is not a
// rate", "is below the least rate, 1K") when given.
bool ParseRate(const std::string& text, uint64_t* bytesPerSecond, std::string* why = nullptr);

// Parses Launcher.ini's text into ini. False when a known key's value is
// wrong, or a key is a slip for a known one: problem says which line and
// why, and that key keeps its default.
bool ParseLauncherIni(const std::string& text, LauncherIni* ini, std::string* problem);

// Reads path (kLauncherIniPath) into ini: no file is no problem.
bool ReadLauncherIni(const char* path, LauncherIni* ini, std::string* problem);

#endif  // ORVANEL_CONFIG_LAUNCHER_INI_H_
