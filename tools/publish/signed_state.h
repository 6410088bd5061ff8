// What a signed server's signatures vouch for, read before add or retract
// signs anything again: the next signature covers only what the publisher
// signed before plus what it publishes now, never whatever the server
// folder happens to hold (a file swapped there, a line added to
// patch.deltas).
#ifndef ORVANEL_TOOLS_PUBLISH_SIGNED_STATE_H_
#define ORVANEL_TOOLS_PUBLISH_SIGNED_STATE_H_

#include <filesystem>
#include <string>

#include "trust/file_index.h"
#include "trust/minisign.h"

namespace publish {

struct SignedState {
  bool signedBefore = false;  // the server had a signed patch.hashes
  FileIndex index;            // its lines, as signed
  std::string deltas;         // patch.deltas as signed, "" when none
};

// Reads patch.hashes and patch.deltas and checks their signatures with
// key's public half (an expired signature still holds: renewing it is the
// point), then patch.ini and every file it names against their signed
// lines. With newKey the server is signed with another key, which cannot
// be checked here: patch.hashes must then be exactly what the server's
// files make, as sign requires. "" or the first thing that is wrong, with
// what to do; called before anything is written.
std::string ReadSignedState(const std::filesystem::path& server, const MinisignSecretKey& key,
                            bool newKey, SignedState* state);

// The index for the manifest manifestBytes: its own line, the signed line
// of every older version's file (ReadSignedState checked them on disk),
// and a fresh line for every file of newFolder, the version being
// published. "" or what is wrong.
std::string IndexFromSigned(const std::filesystem::path& server, const std::string& manifestBytes,
                            const SignedState& state, const std::string& newFolder,
                            std::string* index);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_SIGNED_STATE_H_
