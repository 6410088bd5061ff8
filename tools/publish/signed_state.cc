/*
 * Reads what a server's earlier signatures vouch for, and builds the next index from it.
 * ReadSignedState stops at the first problem it meets. It checks the index's signature (or, with
 * newKey, rebuilds the index from the files and compares), parses the index, checks the manifest's
 * signed line, then hashes each named file. Last come the optional deltas file, its signature and
 * its form. The SignedState it fills is what IndexFromSigned later copies older versions' lines
 * from, so only files under the new folder are hashed again.
 */
#include "publish/signed_state.h"

#include <vector>

#include "publish/common.h"
#include "publish/signing.h"
#include "delta/delta_list.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

// Appended to most messages where the server's bytes differ from what was signed, so the operator
// knows the run stopped before writing.
const char kWhatToDo[] =
    "Nothing was written. Restore it as it was signed, or see orvanel-publish check "
    "--public-key for everything that differs";

// Whether signatureName in server signs text with key; "" or why not. Any
// expiry is passed over: the publisher renews what it signed.
std::string CheckSigned(const fs::path& server, const char* name, const char* signatureName,
                        const std::string& text, const MinisignSecretKey& key) {
  std::string signature;
  if (!ReadBytes(server / signatureName, &signature)) {
    return (server / name).string() + " is there without " + signatureName +
           ": it was not signed by this publisher. " + kWhatToDo;
  }
  // Only the public half of the given key is tried, so a signature made by any other key fails
  // here and the message names both key IDs.
  SignatureCheck check = CheckSignature({MinisignPublicKey{key.id, key.key}}, text, signature, 0);
  if (check == SignatureCheck::kGood) return "";
  KeyId signer{};
  // SignerOf fails on a signature it cannot read, and the message then says "unknown" instead of a
  // key ID.
  std::string signerText = SignerOf(signature, &signer) ? KeyIdText(signer) : "unknown";
  return Format("%s: %s (the key is %s, the signature's %s): %s was changed since it was "
                "signed. %s", (server / signatureName).c_str(), SignatureCheckName(check),
                KeyIdText(key.id).c_str(), signerText.c_str(), name, kWhatToDo);
}

std::string EachFileAsSigned(const fs::path& server, const std::string& manifest,
                             const FileIndex& index) {
  // Only paths the manifest names are checked; index lines for paths it no longer names are not
  // looked at.
  std::vector<std::string> paths;
  if (!IndexPathsOf(manifest, &paths)) return "the launcher cannot read patch.ini";
  for (const std::string& path : paths) {
    auto signedLine = index.find(path);
    if (signedLine == index.end()) {
      return (server / path).string() + " has no signed line in " + kIndexFile +
             ": patch.ini names it, but it was never signed. " + kWhatToDo;
    }
    IndexEntry found;
    if (!HashFile((server / path).c_str(), &found)) {
      return (server / path).string() + ": cannot be read. " + kWhatToDo;
    }
    // Size and SHA-256 must both match; a file of the same length but other bytes fails on the
    // hash.
    if (signedLine->second.size != found.size || signedLine->second.sha256 != found.sha256) {
      return (server / path).string() + " differs from its signed line in " + kIndexFile + ". " +
             kWhatToDo;
    }
  }
  return "";
}

}  // namespace

std::string ReadSignedState(const fs::path& server, const MinisignSecretKey& key, bool newKey,
                            SignedState* state) {
  std::string index;
  std::error_code error;
  state->signedBefore = fs::exists(server / kSignatureFile, error);
  // Without a signature, index and deltas stay empty and WriteIndex builds the index from the
  // files instead.
  if (!state->signedBefore) return "";  // nothing vouched for yet: this signs the first time
  if (!ReadBytes(server / kIndexFile, &index)) {
    return (server / kIndexFile).string() + ": cannot be read. " + kWhatToDo;
  }
  std::string manifest;
  if (!ReadBytes(server / kManifestName, &manifest)) {
    return (server / kManifestName).string() + ": cannot be read";
  }
  if (newKey) {
    // The old key cannot be checked here: the index must be exactly what
    // the server's files make, as sign requires.
    std::string made;
    std::string problem = BuildIndex(server, manifest, &made);
    // SameIndex ignores line order, so an index written in an older order still passes; a failed
    // rebuild also fails here.
    if (!problem.empty() || !SameIndex(made, index)) {
      return (server / kIndexFile).string() + " does not match the server's files. " + kWhatToDo;
    }
  } else {
    std::string problem = CheckSigned(server, kIndexFile, kSignatureFile, index, key);
    if (!problem.empty()) return problem;
  }
  int badLine = 0;
  // badLine is the line ParseFileIndex rejected, reported so the operator can find it.
  if (!ParseFileIndex(index, &state->index, &badLine)) {
    return Format("%s, line %d: not \"SHA256 SIZE PATH\". %s", (server / kIndexFile).c_str(),
                  badLine, kWhatToDo);
  }
  // The manifest's line is checked against the bytes just read, size first, so an edit to
  // patch.ini after signing is refused.
  auto manifestLine = state->index.find(kManifestName);
  if (manifestLine == state->index.end() || manifestLine->second.size != manifest.size() ||
      manifestLine->second.sha256 != Sha256Of(manifest)) {
    return (server / kManifestName).string() + " differs from its signed line in " + kIndexFile +
           ". " + kWhatToDo;
  }
  // Every file the signed manifest names, as its signed line says: checked
  // once, here, before anything is written (the server stays locked). With
  // newKey the index was just made from those very files.
  if (!newKey) {
    std::string problem = EachFileAsSigned(server, manifest, state->index);
    if (!problem.empty()) return problem;
  }
  // A missing deltas file is no error: deltas stays "" and the state is complete. Only a file that
  // exists but cannot be read fails.
  if (!ReadBytes(server / kDeltasFile, &state->deltas)) {
    state->deltas.clear();
    if (fs::exists(server / kDeltasFile, error)) {
      return (server / kDeltasFile).string() + ": cannot be read";
    }
    return "";
  }
  if (!newKey) {
    // With newKey the deltas signature is not checked, only its form below.
    std::string problem = CheckSigned(server, kDeltasFile, kDeltasSignatureFile, state->deltas, key);
    if (!problem.empty()) return problem;
  }
  DeltaList list;
  // The parsed list is only a check and is dropped; state keeps the raw signed text.
  if (!ParseDeltaList(state->deltas, &list, &badLine)) {
    return Format("%s, line %d: out of form, or a blob offered twice. %s",
                  (server / kDeltasFile).c_str(), badLine, kWhatToDo);
  }
  return "";
}

std::string IndexFromSigned(const fs::path& server, const std::string& manifestBytes,
                            const SignedState& state, const std::string& newFolder,
                            std::string* index) {
  std::vector<std::string> paths;
  if (!IndexPathsOf(manifestBytes, &paths)) return "the launcher cannot read patch.ini";
  FileIndex lines;
  // The manifest's line always comes from the new bytes, since the manifest is what is being
  // published.
  lines[kManifestName] = {Sha256Of(manifestBytes), manifestBytes.size()};
  // The trailing slash keeps a folder from matching a longer name: newFolder "v2" gives "v2/", so
  // "v20/a" is copied as an older file.
  const std::string fresh = newFolder.empty() ? "" : newFolder + "/";
  for (const std::string& path : paths) {
    auto signedLine = state.index.find(path);
    // With an empty newFolder no path is fresh, and every line must already be in the signed
    // index.
    if (fresh.empty() || path.compare(0, fresh.size(), fresh) != 0) {
      // An older version's file: ReadSignedState found it as signed.
      if (signedLine == state.index.end()) {
        return (server / path).string() + " has no signed line in " + kIndexFile + ". " + kWhatToDo;
      }
      lines[path] = signedLine->second;
      continue;
    }
    IndexEntry found;
    if (!HashFile((server / path).c_str(), &found)) return (server / path).string() + ": cannot be read";
    lines[path] = found;
  }
  *index = IndexText(paths, lines);
  return "";
}

}  // namespace publish
