// minisign's formats (https://jedisct1.github.io/minisign/): public keys,
// secret keys without a password, and signatures, Ed25519 over the file
// ("Ed", the legacy form) or over its BLAKE2b-512 ("ED", prehashed).
#ifndef ORVANEL_TRUST_MINISIGN_H_
#define ORVANEL_TRUST_MINISIGN_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "trust/crypto.h"

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  KeyId id;
  Ed25519PublicKey key;
};

struct MinisignSecretKey {
  KeyId id;
  Ed25519Seed seed;
  Ed25519PublicKey key;
};

enum class SignatureCheck {
  kGood,
  kMalformed,       // not a minisign signature, or a key list that cannot be read
  kUnknownKey,      // signed by none of the trusted keys
  kBadSignature,    // the file is not what was signed
  kBadTrustedComment,  // the trusted comment is not what was signed
  kExpired,         // its "expires:" moment has passed
};

std::string Base64Encode(const std::string& bytes);
// Strict: the standard alphabet with padding, nothing else. False on
// anything else.
bool Base64Decode(const std::string& text, std::string* bytes);

// One public key: the base64 line of a .pub file, or the whole file.
bool ParsePublicKey(const std::string& text, MinisignPublicKey* key);
// Keys separated by ';' (spaces around them ignored); false when one of
// them cannot be read. An empty list is no keys.
bool ParsePublicKeys(const std::string& list, std::vector<MinisignPublicKey>* keys);

// Checks that signatureFile (a .minisig file's text) signs message with one
// of keys, that its trusted comment is signed too, and that the comment's
// "expires:UNIX_SECONDS", if any, is later than now.
SignatureCheck CheckSignature(const std::vector<MinisignPublicKey>& keys, const std::string& message,
                              const std::string& signatureFile, std::time_t now);
const char* SignatureCheckName(SignatureCheck check);

// A signature file longer than this is none of ours, and is not read.
const uint64_t kMaxSignatureSize = 4096;
// The ID of the key that signed signatureFile; false when it is not a
// minisign signature.
bool SignerOf(const std::string& signatureFile, KeyId* id);
// A key ID as minisign prints it: 16 hexadecimal digits.
std::string KeyIdText(const KeyId& id);

// The publisher's side: a public key's base64 line (what the launcher is
// built with), .pub and .key files, and a prehashed signature.
std::string PublicKeyLine(const MinisignPublicKey& key);
std::string PublicKeyFile(const MinisignPublicKey& key);
std::string SecretKeyFile(const MinisignSecretKey& key);  // without a password
// Reads a secret key file written without a password (minisign -G -W, or
// SecretKeyFile); why says what is wrong otherwise.
bool ParseSecretKeyFile(const std::string& text, MinisignSecretKey* key, std::string* why);
bool SignFile(const MinisignSecretKey& key, const std::string& message,
              const std::string& trustedComment, std::string* signatureFile);

#endif  // ORVANEL_TRUST_MINISIGN_H_
