/*
 * Splits Debug.txt on CR LF and strips each line's fixed time prefix.
 */
#include "support/log_lines.h"

#include "support/scratch_dir.h"

const char kOk[] = "The download completed successfully.";
const char kInvalid[] = "The specified resource or callback interface was invalid.";

namespace {
const size_t kPrefix = 24;  // "(2012: 5: 7_ 9: 3: 4) - "
}  // namespace

Lines LogLines() {
  std::string log = ReadFile("Debug.txt");
  Lines lines;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    // A line of 24 characters or fewer becomes empty. A last line without CR LF is still taken.
    lines.push_back(end - start > kPrefix ? log.substr(start + kPrefix, end - start - kPrefix) : "");
    start = end + 2;
  }
  return lines;
}
