/*
 * Gives a test an Ed25519 signing key with a random key id, builds an index of server files from
 * each file's SHA-256 and size, and signs text with that key and a trusted comment.
 */
#include "support/signed_files.h"

#include "trust/crypto.h"
#include "trust/file_index.h"

TestPublisher::TestPublisher() {
  Ed25519Generate(&key_.seed, &key_.key);
  RandomBytes(key_.id.data(), key_.id.size());
}

std::string TestPublisher::PublicKeyLine() const { return ::PublicKeyLine({key_.id, key_.key}); }

std::string TestPublisher::IndexOf(const ServerFiles& files) {
  std::string index;
  for (const auto& [path, bytes] : files) {
    index += IndexLine(path, {Sha256Of(bytes), bytes.size()});
  }
  return index;
}

std::string TestPublisher::Sign(const std::string& text, const std::string& comment) const {
  std::string signature;
  SignFile(key_, text, comment, &signature);
  return signature;
}
