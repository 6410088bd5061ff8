/*
 * Writes, signs and checks a server's patch.hashes index and its minisign signature, and makes key
 * pairs. BuildIndex hashes every file the manifest names. IndexText orders the lines as the
 * manifest does, with patch.ini last, and SameIndex compares parsed indexes whatever their order.
 * KeyForServer chooses the key before any lock is taken. WriteIndex and SignServer then write
 * through ReplaceFile's temporary file and rename, the index before its signature. CheckIndex
 * reports every problem through a callback instead of stopping at the first.
 */
#include "publish/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "manifest/paths.h"
#include "publish/server_files.h"
#include "trust/file_index.h"

namespace fs = std::filesystem;

namespace publish {

const char kIndexFile[] = "patch.hashes";
const char kSignatureFile[] = "patch.hashes.minisig";
const char kDeltasFile[] = "patch.deltas";
const char kDeltasSignatureFile[] = "patch.deltas.minisig";

namespace {

const long kSecondsPerDay = 86400;

// Writes a file only when none is there, with the mode given.
std::string WriteNew(const std::string& path, const std::string& bytes, mode_t mode) {
  // O_EXCL makes open fail when the path exists, even if it appeared after MakeKeyPair's own
  // exists check.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errno(path);
  // fchmod sets the exact mode after open, whose mode the umask can narrow: with umask 077, 0644
  // would become 0600. A short write counts as failure.
  bool ok = fchmod(fd, mode) == 0 && write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  std::string problem = ok ? "" : Errno(path);
  close(fd);
  return problem;
}

}  // namespace

bool IndexPathsOf(const std::string& manifestBytes, std::vector<std::string>* paths) {
  std::vector<char> text(manifestBytes.begin(), manifestBytes.end());
  // Carriage returns are removed so a CRLF manifest yields the same paths as an LF one.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text.push_back('\0');
  Tables tables;
  // An incomplete parse returns false before anything is pushed, leaving paths as it was.
  if (!tables.Parse(text, kBeforeEverything).complete) return false;
  for (int v = 0; v < tables.versionCount; ++v) {
    const VersionRecord& record = tables.records[v];
    for (int f = 0; f < record.fileCount; ++f) {
      // Versions that share a file give the same path more than once; IndexText writes it once.
      paths->push_back(IndexPathOf(record.version, record.files[f]));
    }
  }
  return true;
}

std::string IndexText(const std::vector<std::string>& paths, const FileIndex& lines) {
  std::string text;
  std::set<std::string> written;
  for (const std::string& path : paths) {
    auto line = lines.find(path);
    // The set keeps only a path's first line, and patch.ini is held back for the end: paths a, b,
    // a give lines a, b, then patch.ini.
    if (line != lines.end() && path != kManifestName && written.insert(path).second) {
      text += IndexLine(path, line->second);
    }
  }
  auto manifest = lines.find(kManifestName);
  if (manifest != lines.end()) text += IndexLine(kManifestName, manifest->second);
  return text;
}

bool SameIndex(const std::string& one, const std::string& other) {
  FileIndex first, second;
  int badLine = 0;
  // Comparing sizes first keeps std::equal from walking past the end of second.
  return ParseFileIndex(one, &first, &badLine) && ParseFileIndex(other, &second, &badLine) &&
         first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin(), [](const auto& a, const auto& b) {
           return a.first == b.first && a.second.size == b.second.size &&
                  a.second.sha256 == b.second.sha256;
         });
}

std::string BuildIndex(const fs::path& server, const std::string& manifestBytes, std::string* index) {
  std::vector<std::string> paths;
  if (!IndexPathsOf(manifestBytes, &paths)) return "the launcher cannot read patch.ini";
  FileIndex lines;
  lines["patch.ini"] = {Sha256Of(manifestBytes), manifestBytes.size()};
  for (const std::string& path : paths) {
    IndexEntry entry;
    // The first file that cannot be hashed stops the build, and no index is returned.
    if (!HashFile((server / path).c_str(), &entry)) return (server / path).string() + ": cannot be read";
    lines[path] = entry;
  }
  *index = IndexText(paths, lines);
  return "";
}

std::string LoadSecretKey(const std::string& path, MinisignSecretKey* key) {
  std::string text;
  if (!ReadBytes(path, &text)) return path + ": cannot be read";
  std::string why;
  if (!ParseSecretKeyFile(text, key, &why)) return path + ": " + why;
  return "";
}

std::string SignIndex(const MinisignSecretKey& key, const std::string& index, int expiresInDays,
                      const char* name) {
  // NOW is in seconds, and expiry is counted from the same value.
  long now = static_cast<long>(std::time(nullptr));
  std::string comment = Format("timestamp:%ld\tfile:%s", now, name);
  // For 30 days the expiry is now + 30 × 86400 = now + 2592000 seconds; zero or less adds no
  // expiry.
  if (expiresInDays > 0) comment += Format("\texpires:%ld", now + expiresInDays * kSecondsPerDay);
  std::string signature;
  SignFile(key, index, comment, &signature);
  return signature;
}

std::string KeyForServer(const fs::path& server, const std::string& keyFile, bool newKey,
                         MinisignSecretKey* key, bool* haveKey) {
  *haveKey = !keyFile.empty();
  // Returns problem, "" or a load error, when the key fails to load, with newKey, when no readable
  // signature names a signer, or when that signer is this key. Only a readable signature by
  // another key ID gives the error below.
  if (*haveKey) {
    std::string problem = LoadSecretKey(keyFile, key);
    std::string signature;
    KeyId signer;
    if (!problem.empty() || newKey || !ReadBytes(server / kSignatureFile, &signature) ||
        !SignerOf(signature, &signer) || signer == key->id) {
      return problem;
    }
    // Launchers trust only the keys they were built with: a server signed
    // with a new one refuses every player until launchers know that key.
    return Format("%s is signed with key ID %s, but %s is key ID %s: launchers built with the "
                  "server's key would refuse every update. Nothing was written. To change the "
                  "signing key, ship launchers built with both public keys first, then give "
                  "--new-key (see \"Changing the signing key\" in docs/operators.md)",
                  (server / kSignatureFile).c_str(), KeyIdText(signer).c_str(), keyFile.c_str(),
                  KeyIdText(key->id).c_str());
  }
  std::error_code error;
  // Without a key and without a signature, the server stays unsigned: haveKey is false and "" is
  // returned.
  if (!fs::exists(server / kSignatureFile, error)) return "";
  // A new index without a new signature would stop every launcher that
  // checks signatures.
  return (server / kSignatureFile).string() +
         " exists: this server's updates are signed; give --key SECRET_KEY_FILE";
}

std::string WriteIndex(const fs::path& server, const std::string& manifestBytes,
                       const MinisignSecretKey* key, int expiresInDays,
                       const SignedState* signedState, const std::string& newFolder) {
  std::string index;
  // A server signed before keeps its signed lines for older versions; otherwise every named file
  // is hashed.
  std::string problem = signedState != nullptr && signedState->signedBefore
                            ? IndexFromSigned(server, manifestBytes, *signedState, newFolder, &index)
                            : BuildIndex(server, manifestBytes, &index);
  // The signature is made from the same index string just written, so the two match byte for byte.
  if (problem.empty()) problem = ReplaceFile(server, kIndexFile, index);
  if (problem.empty() && key != nullptr) {
    problem = ReplaceFile(server, kSignatureFile, SignIndex(*key, index, expiresInDays));
  }
  return problem;
}

std::string ReplaceFile(const fs::path& server, const std::string& name, const std::string& bytes) {
  // The temporary file sits in the same folder, so the rename stays within one filesystem and
  // replaces target whole.
  const fs::path temporary = server / ("." + name + ".publishing");
  const fs::path target = server / name;
  std::error_code error;
  // A temporary left by an interrupted run is removed first.
  fs::remove(temporary, error);
  NewFile file(temporary);
  file.Write(bytes.data(), bytes.size());
  std::string problem = file.Finish();
  if (problem.empty()) DatePast(temporary, target);
  if (problem.empty() && rename(temporary.c_str(), target.c_str()) != 0) problem = Errno(target.string());
  // On any failure the temporary is removed and target is left as it was.
  if (!problem.empty()) fs::remove(temporary, error);
  return problem;
}

std::string MakeKeyPair(const std::string& prefix, std::ostream& out) {
  MinisignSecretKey key;
  if (!Ed25519Generate(&key.seed, &key.key)) return "the key could not be made";
  RandomBytes(key.id.data(), key.id.size());
  const std::string publicPath = prefix + ".pub", secretPath = prefix + ".key";
  std::error_code error;
  for (const std::string& path : {publicPath, secretPath}) {
    // Both paths are checked before either is written, so neither half of a new pair lands beside
    // an old key.
    if (fs::exists(path, error)) return path + " already exists; keygen never replaces a key";
  }
  // A folder of keys is made as the docs' "~/orvanel-keys/publisher"
  // expects, readable by its owner alone.
  const fs::path folder = fs::path(secretPath).parent_path();
  if (!folder.empty() && !fs::exists(folder, error)) {
    if (!fs::create_directories(folder, error)) return folder.string() + ": " + error.message();
    // owner_all replaces the folder's permissions, giving mode 0700.
    fs::permissions(folder, fs::perms::owner_all, error);
  }
  // The secret key is written before the public one.
  std::string problem = WriteNew(secretPath, SecretKeyFile(key), 0600);
  if (problem.empty()) problem = WriteNew(publicPath, PublicKeyFile({key.id, key.key}), 0644);
  if (!problem.empty()) return problem;
  out << "wrote " << secretPath << " (the secret key: keep it off the update server) and "
      << publicPath << "\n"
      << "build the launcher with -DORVANEL_UPDATE_PUBLIC_KEYS=" << PublicKeyLine({key.id, key.key})
      << "\n";
  return "";
}

std::string SignServer(const std::string& serverDir, const std::string& keyFile, bool newKey,
                       int expiresInDays, std::ostream& out) {
  const fs::path server(serverDir);
  MinisignSecretKey key;
  bool signs = false;
  // The key is checked before the folder is locked, so a wrong key fails without taking the lock.
  std::string problem = KeyForServer(server, keyFile, newKey, &key, &signs);
  if (!problem.empty()) return problem;
  // The lock is held until return, so the index cannot change between the comparison and the
  // signing.
  FolderLock lock(server);
  if (!lock.error().empty()) return lock.error();
  std::string manifest;
  if (!ReadBytes(server / kManifestName, &manifest)) {
    return (server / kManifestName).string() + ": cannot be read";
  }
  std::string index, current;
  // A missing index leaves ok false, and signing is refused below.
  bool ok = ReadBytes(server / kIndexFile, &current);
  problem = BuildIndex(server, manifest, &index);
  if (!problem.empty()) return problem + "; nothing was signed";
  // Signing says the files are the publisher's: only what the index
  // already says, never what the server holds now.
  if (!ok || !SameIndex(current, index)) {
    return (server / kIndexFile).string() + " does not match the server's files; see "
           "orvanel-publish check. Nothing was signed";
  }
  // SyncFolder after the rename makes the new signature's entry in the folder durable.
  problem = ReplaceFile(server, kSignatureFile, SignIndex(key, index, expiresInDays));
  if (problem.empty()) problem = SyncFolder(server);
  if (!problem.empty()) return problem;
  out << "signed " << (server / kIndexFile).string();
  if (expiresInDays > 0) out << "; the signature expires in " << Count(expiresInDays, "day", "days");
  out << "\n";
  return "";
}

bool CheckIndex(const fs::path& server, const std::string& manifestBytes,
                const std::string& publicKeyFile, std::ostream& out,
                const std::function<void(const std::string&)>& report, FileIndex* read) {
  std::string text, signature;
  bool haveIndex = ReadBytes(server / kIndexFile, &text);
  bool haveSignature = ReadBytes(server / kSignatureFile, &signature);
  if (!haveIndex) {
    // Without a public key a missing index is not reported, only returned as false.
    if (!publicKeyFile.empty()) report("no patch.hashes: launchers built with keys refuse the server");
    return false;
  }
  FileIndex& index = *read;
  int badLine = 0;
  if (!ParseFileIndex(text, &index, &badLine)) {
    report(Format("patch.hashes, line %d: not \"SHA256 SIZE PATH\"", badLine));
    return false;
  }
  std::string expectedText;
  std::string problem = BuildIndex(server, manifestBytes, &expectedText);
  FileIndex expected;
  // When BuildIndex fails, expected stays empty and no per-file problem is reported.
  if (problem.empty()) ParseFileIndex(expectedText, &expected, &badLine);
  // Only files the manifest names are checked; extra lines in patch.hashes are not reported.
  for (const auto& [path, entry] : expected) {
    auto listed = index.find(path);
    if (listed == index.end()) {
      report(path + " is not in patch.hashes: launchers built with keys refuse it");
    } else if (listed->second.size != entry.size || listed->second.sha256 != entry.sha256) {
      report(path + " differs from its line in patch.hashes: launchers built with keys refuse it");
    }
  }
  if (publicKeyFile.empty()) return true;
  std::string keyText;
  MinisignPublicKey key;
  if (!ReadBytes(publicKeyFile, &keyText) || !ParsePublicKey(keyText, &key)) {
    report(publicKeyFile + ": not a minisign public key");
  } else if (!haveSignature) {
    report("no patch.hashes.minisig: launchers built with keys refuse the server");
  } else {
    // Unlike ReadSignedState, the current time is passed, so an expired signature is reported here
    // as launchers would see it.
    SignatureCheck check = CheckSignature({key}, text, signature, std::time(nullptr));
    if (check != SignatureCheck::kGood) {
      std::string why = std::string("patch.hashes.minisig: ") + SignatureCheckName(check);
      KeyId signer{};
      // Key IDs are added only for an unknown key, when the signer can be read from the signature.
      if (check == SignatureCheck::kUnknownKey && SignerOf(signature, &signer)) {
        why += " (it is signed with key ID " + KeyIdText(signer) + ", " + publicKeyFile +
               " is key ID " + KeyIdText(key.id) + ")";
      }
      report(why);
    } else {
      out << "patch.hashes: signed by " << publicKeyFile << "\n";
    }
  }
  return true;
}

}  // namespace publish
