// The rules of the installation's local paths: what a path the launcher
// writes may be (it stays inside the installation folder, whatever a
// manifest, a list or a publisher's build says), and when two paths are one
// file on a player's disk.
#ifndef ORVANEL_BASE_LOCAL_PATH_H_
#define ORVANEL_BASE_LOCAL_PATH_H_

#include <string>

// The rule every file the launcher writes keeps: its local path ("%s%s.%s" of
// folder, local name and extension) stays inside the installation folder.
// It is relative, and no component is one Windows would trim to "." or ".."
// or open as a device. Control bytes, '/' and ':' are refused everywhere.
bool IsSafeLocalPath(const char* path);
// A folder field: empty, or a path that keeps the rule above.
bool IsSafeDirectory(const char* directory);
// What the publisher writes besides: a plain name and extension, without a
// folder in them.
bool IsSafeName(const char* name);
bool IsSafeExtension(const char* extension);
// Whether text holds a byte no name, extension or folder may hold: a
// control byte, '/' or ':' (a drive letter, or an NTFS stream).
bool HasUnsafeByte(const char* text);

// A local path as Windows compares paths: ASCII letters in one case, and
// a run of backslashes one separator. Two paths with the same key are one
// file on a player's disk.
std::string PathKey(std::string path);

#endif  // ORVANEL_BASE_LOCAL_PATH_H_
