// The plan of a version: which files of a build orvanel-publish publishes,
// which it refuses (all of them at once, each with its mend), and how the
// build differs from what the server already holds.
#ifndef ORVANEL_TOOLS_PUBLISH_PLAN_H_
#define ORVANEL_TOOLS_PUBLISH_PLAN_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "publish/common.h"
#include "manifest/manifest.h"

namespace publish {

struct PlannedFile {
  std::string relative;  // below the build, with '/'
  FileEntry entry;
  uintmax_t size;
  std::filesystem::path previous = {};  // the server's newest copy of it, if any
};

struct Plan {
  std::vector<PlannedFile> files;     // new, or changed since the server's newest copy
  size_t unchanged = 0;               // the same bytes as the server's newest copy
  size_t excluded = 0;
  std::vector<std::string> refusals;  // each "build/PATH: what is wrong; what to do"
  std::vector<std::string> warnings;
  std::vector<std::string> removed;   // installed paths the build no longer has
};

struct PlanRequest {
  std::filesystem::path build;
  std::string buildName;  // as the operator wrote it, for the messages
  std::filesystem::path server;
  const Tables* published;
  std::vector<std::string> excludes;  // shell patterns of build paths
  std::string sinceDir;               // "" or a folder that should be what the server holds
};

Plan PlanVersion(const PlanRequest& request);

// Whether the build path is one the operator left out: the pattern matches
// the whole path or any one of its folders or its name.
bool Excluded(const std::string& relative, const std::vector<std::string>& patterns);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_PLAN_H_
