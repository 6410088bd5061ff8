// The signed index of a server: patch.hashes (the size and SHA-256 of
// patch.ini and of every file of every version) and its minisign signature
// patch.hashes.minisig, which launchers built with the publisher's public
// key check before they install anything.
#ifndef ORVANEL_TOOLS_PUBLISH_SIGNING_H_
#define ORVANEL_TOOLS_PUBLISH_SIGNING_H_

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "publish/common.h"
#include "publish/plan.h"
#include "publish/signed_state.h"
#include "trust/file_index.h"
#include "trust/minisign.h"

namespace publish {

extern const char kIndexFile[];      // "patch.hashes"
extern const char kSignatureFile[];  // "patch.hashes.minisig"
extern const char kDeltasFile[];     // "patch.deltas"
extern const char kDeltasSignatureFile[];  // "patch.deltas.minisig"

// The index paths of every file of every version manifestBytes lists, in
// its order; false when the launcher cannot read it.
bool IndexPathsOf(const std::string& manifestBytes, std::vector<std::string>* paths);
// An index's text: the lines of paths in their order (the manifest's), then
// patch.ini's. A release then adds its lines before patch.ini's new line,
// and a launcher that kept the last index asks only for what follows the
// line of the patch.ini it knew.
std::string IndexText(const std::vector<std::string>& paths, const FileIndex& lines);
// Whether two index texts hold the same lines, in whatever order: an index
// written by path, before the order above, is still the same index.
bool SameIndex(const std::string& one, const std::string& other);

// The index of the server's files that manifestBytes names, with the
// manifest's own line from those bytes; "" or what is missing.
std::string BuildIndex(const std::filesystem::path& server, const std::string& manifestBytes,
                       std::string* index);

// Reads a minisign secret key without a password; "" or what is wrong.
std::string LoadSecretKey(const std::string& path, MinisignSecretKey* key);
// The signature of index, with "timestamp:NOW file:NAME" and, for
// expiresInDays > 0, "expires:" that many days on in its trusted comment.
std::string SignIndex(const MinisignSecretKey& key, const std::string& index, int expiresInDays,
                      const char* name = kIndexFile);

// The key a change of the server signs with: the one in keyFile, or none
// for a server that is not signed; a signed server does not go unsigned,
// nor, unless newKey, over to a key other than the one it is signed with.
// "" or why not.
std::string KeyForServer(const std::filesystem::path& server, const std::string& keyFile,
                         bool newKey, MinisignSecretKey* key, bool* haveKey);
// patch.hashes for the manifest's bytes, and with a key its signature, each
// in one rename, before the manifest that needs them. With signedState (a
// server signed before) the old versions' lines are the signed ones, each
// file checked against its line, and only newFolder's files are hashed
// afresh (IndexFromSigned); without, every file is.
std::string WriteIndex(const std::filesystem::path& server, const std::string& manifestBytes,
                       const MinisignSecretKey* key, int expiresInDays,
                       const SignedState* signedState = nullptr, const std::string& newFolder = "");

// Writes name in the server folder in one rename, durable first.
std::string ReplaceFile(const std::filesystem::path& server, const std::string& name,
                        const std::string& bytes);

// orvanel-publish keygen: PREFIX.pub and PREFIX.key (mode 0600), never over
// an existing file. Returns "" or what went wrong.
std::string MakeKeyPair(const std::string& prefix, std::ostream& out);
// orvanel-publish sign: signs the server's index again (after it checked it
// against the files), for operators whose signatures expire.
std::string SignServer(const std::string& serverDir, const std::string& keyFile, bool newKey,
                       int expiresInDays, std::ostream& out);
// check's part: the index against the files, and with publicKeyFile the
// signature; each problem goes to report. True, with the index read, when
// the server has one that can be read.
bool CheckIndex(const std::filesystem::path& server, const std::string& manifestBytes,
                const std::string& publicKeyFile, std::ostream& out,
                const std::function<void(const std::string&)>& report, FileIndex* index);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_SIGNING_H_
