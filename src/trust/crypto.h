// The cryptography of signed updates, from libgcrypt: SHA-256 of the files,
// BLAKE2b-512 of a prehashed signature's message, Ed25519 signatures.
// Nothing here is written by hand; these are thin calls into the library.
#ifndef ORVANEL_TRUST_CRYPTO_H_
#define ORVANEL_TRUST_CRYPTO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;
using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Seed = std::array<uint8_t, 32>;  // the secret half of a key
using Ed25519Signature = std::array<uint8_t, 64>;

// Makes the library ready; every call below does it once for the process.
void InitializeCrypto();

// A SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  Sha256Digest Finish();

 private:
  void* context_;  // the library's gcry_md_hd_t
};

Sha256Digest Sha256Of(const std::string& data);
std::array<uint8_t, 64> Blake2b512Of(const std::string& data);
std::array<uint8_t, 32> Blake2b256Of(const std::string& data);

// Whether signature is key's Ed25519 signature of message.
bool Ed25519Verify(const Ed25519PublicKey& key, const std::string& message,
                   const Ed25519Signature& signature);

// For the publisher: a new key pair, and a signature with its secret half.
bool Ed25519Generate(Ed25519Seed* seed, Ed25519PublicKey* key);
bool Ed25519Sign(const Ed25519Seed& seed, const std::string& message, Ed25519Signature* signature);

// n bytes from the library's strong random source.
void RandomBytes(void* out, size_t n);

#endif  // ORVANEL_TRUST_CRYPTO_H_
