// Installing a downloaded file: its folders, its temporary made durable,
// and moved over the installed file, which moves aside when it is in use
// (temp\moved-aside.txt lists it for the next start to remove).
#ifndef ORVANEL_UPDATE_INSTALL_H_
#define ORVANEL_UPDATE_INSTALL_H_

#include <string>

#include "platform/win32.h"
#include "trust/file_index.h"

// Makes each folder of a backslash-separated path in turn (maps\old\ makes
// maps, then maps\old), logging each folder's path when logEach.
void MakeFolders(const char* directory, bool logEach);
// Makes the downloaded temporary durable; when that fails it is gone.
HRESULT MakeDurable(const char* partPath);
// Moves the durable temporary over the installed file; when that fails the
// temporary is gone and the installed file stays as it was. An installed
// file in use is moved aside to "<local>.old" first (RememberAside).
HRESULT MoveIntoPlace(const char* partPath, const char* localPath);
// Holds a signed file's temporary from its check to its move: opens it so
// that nobody can write it (reading and the move's rename are shared) and
// checks its size and SHA-256 through that handle. The handle, to close
// once MoveIntoPlace has moved it; INVALID_HANDLE_VALUE when it is not
// what its line says, or cannot be read: then it is gone with its resume
// record.
HANDLE HoldIfMatches(const char* partPath, const IndexEntry& expected);
// Notes a file moved aside, in temp\moved-aside.txt, for the next start.
void RememberAside(const std::string& aside);
// Removes the files an earlier run moved aside (those no longer in use).
void RemoveFilesMovedAside();

#endif  // ORVANEL_UPDATE_INSTALL_H_
