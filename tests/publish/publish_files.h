// What the publisher's tests share: files made with their folders, a
// snapshot of a tree to see any write, and a run of a command line tool.
#ifndef ORVANEL_TESTS_PUBLISH_PUBLISH_FILES_H_
#define ORVANEL_TESTS_PUBLISH_PUBLISH_FILES_H_

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/scratch_dir.h"

inline void Make(const std::filesystem::path& path, const std::string& bytes = "bytes\n") {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  WriteFile(path.string(), bytes);
}

// Every path under a folder with its bytes, so a test sees any write.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    tree[item.path().string()] = item.is_regular_file() ? ReadFile(item.path()) : "<folder>";
  }
  return tree;
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a shell command in the working directory; its output in tool.out
// and tool.err.
inline ToolRun Shell(const std::string& command) {
  int status = system((command + " >tool.out 2>tool.err").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("tool.out"), ReadFile("tool.err")};
}

#endif  // ORVANEL_TESTS_PUBLISH_PUBLISH_FILES_H_
