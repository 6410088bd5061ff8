// Where a version's file is: below the update server's base URL, and in
// the signed index. One builder for the worker, verify and the publisher.
#ifndef ORVANEL_MANIFEST_PATHS_H_
#define ORVANEL_MANIFEST_PATHS_H_

#include <cstddef>
#include <string>

#include "base/version.h"
#include "manifest/manifest.h"

// "1.0.0.7/map_01.ini": a version's file below the base URL, its name
// percent-encoded.
std::string TailOf(const Version& version, const FileEntry& entry);

// "1.0.0.7/map_01.ini": the index's path of a version's file, its name as
// the manifest spells it.
std::string IndexPathOf(const Version& version, const FileEntry& entry);

// The entry's name with every byte outside letters, digits, '_', '-' and '.'
// percent-encoded, for its URL.
void EncodeUrlName(const char* name, char* out, size_t size);

#endif  // ORVANEL_MANIFEST_PATHS_H_
