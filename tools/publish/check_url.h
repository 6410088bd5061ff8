// check --url: fetch the manifest and every file from the base URL as a
// launcher would, and report every failure with its HTTP status.
#ifndef ORVANEL_TOOLS_PUBLISH_CHECK_URL_H_
#define ORVANEL_TOOLS_PUBLISH_CHECK_URL_H_

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "publish/common.h"
#include "trust/file_index.h"

namespace publish {

// index: the server's patch.hashes, or null when it has none (then each
// file's size is compared with the server's own file).
void CheckOverHttp(const std::string& baseUrl, const Tables& tables, const FileIndex* index,
                   const std::filesystem::path& server, std::ostream& out,
                   const std::function<void(const std::string&)>& report);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_CHECK_URL_H_
