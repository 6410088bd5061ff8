// Debug.txt as the tests read it: its lines without the time prefix and the
// line end, and the worker's result lines.
#ifndef ORVANEL_TESTS_SUPPORT_LOG_LINES_H_
#define ORVANEL_TESTS_SUPPORT_LOG_LINES_H_

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The lines of Debug.txt in the working directory, each without its
// 24-character time prefix and its CR LF.
Lines LogLines();

// The worker's lines for a transfer's result.
extern const char kOk[];       // "The download completed successfully."
extern const char kInvalid[];  // INET_E_DOWNLOAD_FAILURE's line

#endif  // ORVANEL_TESTS_SUPPORT_LOG_LINES_H_
