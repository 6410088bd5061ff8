/*
 * Wraps libgcrypt. Every entry point first runs InitializeCrypto, then builds S-expressions for
 * keys, data and signatures, passes them to the library, and copies fixed-size byte fields back
 * out of the results. Sexp frees each built expression on every return path. Sha256 holds one open
 * hash handle from construction to destruction, and Finish reads the digest from it.
 */
#include "trust/crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace {

// A libgcrypt S-expression released when it goes out of scope.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(sexp_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  // Gives a builder the slot to fill; the Sexp then owns whatever pointer the builder writes
  // there.
  gcry_sexp_t* out() { return &sexp_; }
  gcry_sexp_t get() const { return sexp_; }

 private:
  gcry_sexp_t sexp_ = nullptr;
};

// The bytes of the named token's value inside sexp (e.g. "q" of a key), when
// it holds exactly size bytes, or size + 1 with the 0x40 prefix the library
// puts before a compressed EdDSA point.
bool CopyToken(gcry_sexp_t sexp, const char* name, uint8_t* out, size_t size) {
  gcry_sexp_t token = gcry_sexp_find_token(sexp, name, 0);
  if (token == nullptr) return false;
  size_t length = 0;
  // Element 1 is the value that follows the token's name.
  const char* data = gcry_sexp_nth_data(token, 1, &length);
  bool ok = data != nullptr && (length == size || (length == size + 1 && data[0] == 0x40));
  // Copies the last size bytes, which skips the prefix; with a length of 33 and a size of 32 the
  // copy starts at data + 1.
  if (ok) memcpy(out, data + (length - size), size);
  gcry_sexp_release(token);
  return ok;
}

}  // namespace

void InitializeCrypto() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for a single setup. The version check has to
  // come before any other library call, and the settings have to come before the
  // initialization-finished control.
  std::call_once(once, [] {
    gcry_check_version(GCRYPT_VERSION);
    // Only public keys and hashes in the launcher; the publisher's secret
    // key lives in ordinary memory for the moment it signs.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Sha256::Sha256() : context_(nullptr) {
  InitializeCrypto();
  gcry_md_hd_t context = nullptr;
  gcry_md_open(&context, GCRY_MD_SHA256, 0);
  context_ = context;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(context_)); }

void Sha256::Update(const void* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(context_), data, size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  const unsigned char* result = gcry_md_read(static_cast<gcry_md_hd_t>(context_), GCRY_MD_SHA256);
  // When the library gives no digest, the all-zero digest is returned.
  if (result != nullptr) memcpy(digest.data(), result, digest.size());
  return digest;
}

Sha256Digest Sha256Of(const std::string& data) {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  return hash.Finish();
}

std::array<uint8_t, 64> Blake2b512Of(const std::string& data) {
  InitializeCrypto();
  std::array<uint8_t, 64> digest{};
  // A one-shot hash of the whole buffer, with no handle to open or close.
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

std::array<uint8_t, 32> Blake2b256Of(const std::string& data) {
  InitializeCrypto();
  std::array<uint8_t, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_256, digest.data(), data.data(), data.size());
  return digest;
}

bool Ed25519Verify(const Ed25519PublicKey& key, const std::string& message,
                   const Ed25519Signature& signature) {
  InitializeCrypto();
  // Three expressions: the key as the point q, the message marked for EdDSA with SHA-512, and the
  // signature with its first 32 bytes as r and its last 32 bytes as s.
  Sexp publicKey, data, value;
  // Each %b takes an int length followed by a pointer to the bytes.
  if (gcry_sexp_build(publicKey.out(), nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_sexp_build(value.out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(),
                      32, signature.data() + 32) != 0) {
    return false;
  }
  // A failure to build any expression also returns false, so it reads the same as a bad signature.
  return gcry_pk_verify(value.get(), data.get(), publicKey.get()) == 0;
}

bool Ed25519Generate(Ed25519Seed* seed, Ed25519PublicKey* key) {
  InitializeCrypto();
  Sexp parameters, pair;
  if (gcry_sexp_build(parameters.out(), nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") != 0 ||
      gcry_pk_genkey(pair.out(), parameters.get()) != 0) {
    return false;
  }
  Sexp secret;
  *secret.out() = gcry_sexp_find_token(pair.get(), "private-key", 0);
  return secret.get() != nullptr && CopyToken(secret.get(), "d", seed->data(), seed->size()) &&
         CopyToken(secret.get(), "q", key->data(), key->size());
}

bool Ed25519Sign(const Ed25519Seed& seed, const std::string& message, Ed25519Signature* signature) {
  InitializeCrypto();
  Sexp secretKey, data, value;
  if (gcry_sexp_build(secretKey.out(), nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                      static_cast<int>(seed.size()), seed.data()) != 0 ||
      gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(value.out(), data.get(), secretKey.get()) != 0) {
    return false;
  }
  // Writes r and s into the two halves, the same split that Ed25519Verify reads.
  return CopyToken(value.get(), "r", signature->data(), 32) &&
         CopyToken(value.get(), "s", signature->data() + 32, 32);
}

void RandomBytes(void* out, size_t n) {
  InitializeCrypto();
  // GCRY_STRONG_RANDOM is the library's strong level, not its very strong one.
  gcry_randomize(out, n, GCRY_STRONG_RANDOM);
}
