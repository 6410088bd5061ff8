// The publisher as its operators run it, for the tests built with its path
// (PUBLISH_TOOL): a command line, a signed server of given builds, and the
// key line a launcher is built with.
#ifndef ORVANEL_TESTS_PUBLISH_PUBLISH_TOOL_H_
#define ORVANEL_TESTS_PUBLISH_PUBLISH_TOOL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publish/publish_files.h"

inline ToolRun Publish(const std::string& arguments) {
  return Shell(std::string(PUBLISH_TOOL) + " " + arguments);
}

// The base64 line of a .pub file.
inline std::string KeyLine(const std::string& pubFile) {
  std::string text = ReadFile(pubFile);
  size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// keys/publisher.key, and server/updates with builds[i] published as
// 1.0.0.(i + 1), signed with it. Use with ASSERT_NO_FATAL_FAILURE.
inline void PublishSigned(const std::vector<std::string>& builds) {
  std::filesystem::create_directories("keys");
  ASSERT_EQ(Publish("keygen keys/publisher").status, 0);
  std::filesystem::create_directories("server/updates");
  for (size_t i = 0; i < builds.size(); ++i) {
    ToolRun add = Publish("add server/updates 1.0.0." + std::to_string(i + 1) + " " + builds[i] +
                          (i == 0 ? " --new" : "") + " --key keys/publisher.key");
    ASSERT_EQ(add.status, 0) << add.err;
  }
}

#endif  // ORVANEL_TESTS_PUBLISH_PUBLISH_TOOL_H_
