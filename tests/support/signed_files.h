// A publisher's signing in a test: a fresh minisign key, and the index and
// signature of a set of server files, as orvanel-publish writes them.
#ifndef ORVANEL_TESTS_SUPPORT_SIGNED_FILES_H_
#define ORVANEL_TESTS_SUPPORT_SIGNED_FILES_H_

#include <map>
#include <string>

#include "trust/minisign.h"

// Server files by their path below the base URL ("patch.ini",
// "1.0.0.7/f1.ini").
using ServerFiles = std::map<std::string, std::string>;

class TestPublisher {
 public:
  TestPublisher();  // with a new key

  // The key's base64 line, as the launcher is built with it.
  std::string PublicKeyLine() const;
  // patch.hashes of files (every one of them listed).
  static std::string IndexOf(const ServerFiles& files);
  // A prehashed signature of text with the trusted comment given.
  std::string Sign(const std::string& text, const std::string& comment = "timestamp:1") const;

 private:
  MinisignSecretKey key_;
};

#endif  // ORVANEL_TESTS_SUPPORT_SIGNED_FILES_H_
