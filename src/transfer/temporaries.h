// A transfer's temporary, and the lists of files the launcher makes and
// removes at a later start: the temporaries of an update, the transfers
// with a resume record, the files moved aside. A list is written before (or as) its files are made, so a
// kill leaves nothing a later start does not know of.
#ifndef ORVANEL_TRANSFER_TEMPORARIES_H_
#define ORVANEL_TRANSFER_TEMPORARIES_H_

#include <string>
#include <vector>

// The lists, in the installation's temp folder.
extern const char kTemporariesList[];  // the temporaries of the updates under way
extern const char kResumeList[];       // the temporaries with a resume record
extern const char kAsideList[];        // the files moved aside, to remove
// The folder of the blobs (patches, compressed copies) being decoded.
extern const char kBlobFolder[];

// The temporary a file is downloaded into: its local path and ".part".
std::string PartPathOf(const std::string& localPath);
extern const char kPartSuffix[];  // ".part"

// Adds the paths to the list, one per line, in one write.
void AppendToList(const char* listPath, const std::vector<std::string>& paths);

// Deletes each file the list names that the launcher could have made there:
// a path ending in suffix, whose path without it is an installed path the
// name rules allow, and whose folder lies inside the installation once
// links are resolved. A list is text anyone can edit, and a folder of the
// installation can be a link: nothing else is touched. alongside, when
// given, is called with each such path first. The list goes when nothing
// it names is left behind.
void DeleteListed(const char* listPath, const char* suffix, void (*alongside)(const char* path));

// Whether the folder that holds path, links resolved, is the working
// directory (the installation) or lies inside it. False when either cannot
// be resolved.
bool InInstallation(const char* path);

#endif  // ORVANEL_TRANSFER_TEMPORARIES_H_
