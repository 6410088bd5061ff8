/*
 * Reads and writes minisign's key and signature texts: strict base64 in both directions, public
 * keys and ';'-separated key lists, password-less secret key files, and four-line signature files.
 * CheckSignature splits a .minisig text into its lines, picks the trusted key whose 8-byte ID the
 * signature names, and verifies the Ed25519 signature over the message (or over its BLAKE2b-512
 * for "ED"). It then checks the global signature over the raw signature bytes plus the trusted
 * comment, and last the comment's expiry. SignFile writes the same layout, always prehashed. Every
 * key and signature is first decoded by Base64Decode, which rejects non-canonical text.
 */
#include "trust/minisign.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUntrusted[] = "untrusted comment: ";
const char kTrusted[] = "trusted comment: ";
// Algorithm tag, key ID, then the 32-byte Ed25519 key; the signature layout below has the same
// shape with a 64-byte signature.
const size_t kPublicKeySize = 2 + 8 + 32;
const size_t kSignatureSize = 2 + 8 + 64;
// algorithm, kdf, checksum algorithm, salt, ops and memory limits, then key
// id, secret key (seed and public key) and checksum
const size_t kSecretKeySize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

int Sextet(char c) {
  // strchr would find the terminator for '\0' and return 64, so '\0' is turned away here instead
  // of decoding as a digit.
  const char* at = c == '\0' ? nullptr : strchr(kAlphabet, c);
  return at == nullptr ? -1 : static_cast<int>(at - kAlphabet);
}

// Takes an explicit length, so zero bytes inside keys and digests are kept.
std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The file's lines, without their LF (and a CR before it).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Only one CR is dropped, so CRLF files read like LF files. A text that ends in LF gives no
    // empty last line, because the loop stops once start reaches the size.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The value of "expires:N" among the comment's words, or -1 when it has none
// (or one that is not a number: an unreadable expiry has passed).
long long ExpiryOf(const std::string& comment, bool* malformed) {
  *malformed = false;
  size_t at = 0;
  while ((at = comment.find("expires:", at)) != std::string::npos) {
    // Only an "expires:" that begins a word counts, so "noexpires:5" is skipped and the search
    // goes on past it.
    bool wordStart = at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t';
    at += strlen("expires:");
    if (!wordStart) continue;
    char* end = nullptr;
    long long value = strtoll(comment.c_str() + at, &end, 10);
    // No digits, trailing characters other than space or tab, or a negative value mark it
    // malformed. Only the first word-start match is read.
    if (end == comment.c_str() + at || (*end != '\0' && *end != ' ' && *end != '\t') || value < 0) {
      *malformed = true;
    }
    return value;
  }
  return -1;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The bytes are read as unsigned before shifting. For "M" (0x4D), group is 0x4D0000, giving
    // 'T', 'Q', then "==".
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

bool Base64Decode(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  // Padding only at the very end: "xx==" or "xxx=".
  size_t padding = 0;
  // The size is a nonzero multiple of 4 here, so size-2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding positions count as zero sextets. An '=' earlier in the text reaches Sextet and
      // fails.
      bool padded = i + j >= text.size() - padding;
      int value = padded ? 0 : Sextet(text[i + j]);
      if (value < 0) return false;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    bool last = i + 4 == text.size();
    // Canonical only: the bits that padding leaves over are zero.
    if (last && ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0))) {
      return false;
    }
    bytes->push_back(static_cast<char>(group >> 16));
    // On the last group, one '=' drops the third byte and two drop the last two.
    if (!last || padding < 2) bytes->push_back(static_cast<char>(group >> 8));
    if (!last || padding < 1) bytes->push_back(static_cast<char>(group));
  }
  return true;
}

bool ParsePublicKey(const std::string& text, MinisignPublicKey* key) {
  // A whole .pub file: its second line; a line alone: itself.
  std::vector<std::string> lines = LinesOf(text);
  std::string line = Trimmed(text);
  // A .pub file's first line is its untrusted comment; otherwise the whole trimmed text is taken
  // as the key line.
  if (lines.size() >= 2 && StartsWith(lines[0], kUntrusted)) line = Trimmed(lines[1]);
  std::string bytes;
  if (!Base64Decode(line, &bytes) || bytes.size() != kPublicKeySize || bytes.compare(0, 2, "Ed") != 0) {
    return false;
  }
  memcpy(key->id.data(), bytes.data() + 2, 8);
  memcpy(key->key.data(), bytes.data() + 10, 32);
  return true;
}

bool ParsePublicKeys(const std::string& list, std::vector<MinisignPublicKey>* keys) {
  keys->clear();
  size_t start = 0;
  // The '<=' lets the loop see the item after the last ';'. Empty items, as in "" or "a;;b", are
  // skipped, so an empty list succeeds with no keys.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = Trimmed(list.substr(start, end - start));
    if (!item.empty()) {
      MinisignPublicKey key;
      if (!ParsePublicKey(item, &key)) return false;
      keys->push_back(key);
    }
    start = end + 1;
  }
  return true;
}

SignatureCheck CheckSignature(const std::vector<MinisignPublicKey>& keys, const std::string& message,
                              const std::string& signatureFile, std::time_t now) {
  std::vector<std::string> lines = LinesOf(signatureFile);
  std::string signature, global;
  // Exactly four lines are required; an extra blank line after the final LF makes the file
  // malformed.
  if (lines.size() != 4 || !StartsWith(lines[0], kUntrusted) || !StartsWith(lines[2], kTrusted) ||
      !Base64Decode(lines[1], &signature) || signature.size() != kSignatureSize ||
      !Base64Decode(lines[3], &global) || global.size() != 64) {
    return SignatureCheck::kMalformed;
  }
  std::string algorithm = signature.substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return SignatureCheck::kMalformed;

  const MinisignPublicKey* signer = nullptr;
  for (const MinisignPublicKey& key : keys) {
    // There is no break, so when two trusted keys share an ID, the last one is used.
    if (memcmp(key.id.data(), signature.data() + 2, 8) == 0) signer = &key;
  }
  if (signer == nullptr) return SignatureCheck::kUnknownKey;

  Ed25519Signature fileSignature, commentSignature;
  memcpy(fileSignature.data(), signature.data() + 10, 64);
  memcpy(commentSignature.data(), global.data(), 64);
  std::string signedMessage =
      algorithm == "ED" ? Bytes(Blake2b512Of(message).data(), 64) : message;
  if (!Ed25519Verify(signer->key, signedMessage, fileSignature)) return SignatureCheck::kBadSignature;

  std::string comment = lines[2].substr(strlen(kTrusted));
  // The comment is bound to this exact signature, so it cannot be moved onto another file's
  // signature. The file signature is checked first, so a wrong file reports kBadSignature, not a
  // comment fault.
  if (!Ed25519Verify(signer->key, signature.substr(10) + comment, commentSignature)) {
    return SignatureCheck::kBadTrustedComment;
  }
  bool malformed = false;
  long long expires = ExpiryOf(comment, &malformed);
  // The check is inclusive: with expires:100 and now equal to 100, the signature has already
  // expired.
  if (malformed || (expires >= 0 && static_cast<long long>(now) >= expires)) {
    return SignatureCheck::kExpired;
  }
  return SignatureCheck::kGood;
}

const char* SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kGood: return "good";
    case SignatureCheck::kMalformed: return "not a minisign signature";
    case SignatureCheck::kUnknownKey: return "signed by an unknown key";
    case SignatureCheck::kBadSignature: return "the signature does not match the file";
    case SignatureCheck::kBadTrustedComment: return "the trusted comment was changed";
    case SignatureCheck::kExpired: return "the signature has expired";
  }
  return "?";
}

std::string PublicKeyLine(const MinisignPublicKey& key) {
  return Base64Encode("Ed" + Bytes(key.id.data(), 8) + Bytes(key.key.data(), 32));
}

std::string KeyIdText(const KeyId& id) {
  char text[17];
  // The bytes are printed last first, each as two upper-case digits; snprintf's terminator from
  // the final call ends the 17-char buffer.
  for (int i = 0; i < 8; ++i) snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
  return text;
}

bool SignerOf(const std::string& signatureFile, KeyId* id) {
  std::vector<std::string> lines = LinesOf(signatureFile);
  std::string signature;
  // Unlike CheckSignature, this needs only the second line and does not check the algorithm tag.
  if (lines.size() < 2 || !Base64Decode(lines[1], &signature) || signature.size() != kSignatureSize) {
    return false;
  }
  memcpy(id->data(), signature.data() + 2, id->size());
  return true;
}

std::string PublicKeyFile(const MinisignPublicKey& key) {
  return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.id) + "\n" +
         PublicKeyLine(key) + "\n";
}

std::string SecretKeyFile(const MinisignSecretKey& key) {
  std::string secret = Bytes(key.seed.data(), 32) + Bytes(key.key.data(), 32);
  // The checksum is BLAKE2b-256 over "Ed", the key ID and the 64 secret bytes, the same input
  // ParseSecretKeyFile recomputes.
  std::string checksum = Bytes(Blake2b256Of("Ed" + Bytes(key.id.data(), 8) + secret).data(), 32);
  // The layout is "Ed", a zero KDF tag (no password), "B2", then zeroed salt and limits.
  std::string bytes = "Ed" + std::string(2, '\0') + "B2" + std::string(32 + 8 + 8, '\0') +
                      Bytes(key.id.data(), 8) + secret + checksum;
  return std::string(kUntrusted) + "minisign secret key without a password\n" +
         Base64Encode(bytes) + "\n";
}

bool ParseSecretKeyFile(const std::string& text, MinisignSecretKey* key, std::string* why) {
  std::vector<std::string> lines = LinesOf(text);
  std::string bytes;
  if (lines.size() < 2 || !StartsWith(lines[0], kUntrusted) || !Base64Decode(Trimmed(lines[1]), &bytes) ||
      bytes.size() != kSecretKeySize || bytes.compare(0, 2, "Ed") != 0 ||
      bytes.compare(4, 2, "B2") != 0) {
    *why = "not a minisign secret key";
    return false;
  }
  // A nonzero KDF tag means the secret bytes are encrypted and cannot be used as they stand.
  if (bytes.compare(2, 2, std::string(2, '\0')) != 0) {
    *why = "the key has a password; make one without (orvanel-publish keygen, or minisign -G -W)";
    return false;
  }
  // The offset of the key ID is 54; the secret follows at 62 and the checksum at 126, for 158
  // bytes in all.
  const size_t keynum = 2 + 2 + 2 + 32 + 8 + 8;
  std::string secret = bytes.substr(keynum + 8, 64);
  std::string checksum = Bytes(Blake2b256Of("Ed" + bytes.substr(keynum, 8) + secret).data(), 32);
  // The minisign tool writes no checksum (zeros) into a key without a
  // password: then the pair itself must agree, a probe signed by the seed
  // checking with the public half.
  const bool unchecked = bytes.compare(keynum + 8 + 64, 32, std::string(32, '\0')) == 0;
  if (!unchecked && bytes.compare(keynum + 8 + 64, 32, checksum) != 0) {
    *why = "the secret key is damaged (its checksum does not match)";
    return false;
  }
  memcpy(key->id.data(), bytes.data() + keynum, 8);
  memcpy(key->seed.data(), secret.data(), 32);
  memcpy(key->key.data(), secret.data() + 32, 32);
  Ed25519Signature probe;
  // Only keys with a zero checksum get this probe. A seed whose signature fails under the stored
  // public half is refused instead of signing updates nobody can verify.
  if (unchecked && (!Ed25519Sign(key->seed, "orvanel key probe", &probe) ||
                    !Ed25519Verify(key->key, "orvanel key probe", probe))) {
    *why = "the secret key is damaged (its halves do not make a pair)";
    return false;
  }
  return true;
}

bool SignFile(const MinisignSecretKey& key, const std::string& message,
              const std::string& trustedComment, std::string* signatureFile) {
  Ed25519Signature fileSignature, commentSignature;
  std::string prehashed = Bytes(Blake2b512Of(message).data(), 64);
  // The file signature is always prehashed, matching the "ED" tag written below.
  if (!Ed25519Sign(key.seed, prehashed, &fileSignature)) return false;
  std::string signatureBytes = Bytes(fileSignature.data(), 64);
  // The global signature covers the 64 signature bytes followed by the comment, which is the same
  // concatenation CheckSignature verifies.
  if (!Ed25519Sign(key.seed, signatureBytes + trustedComment, &commentSignature)) return false;
  *signatureFile = std::string(kUntrusted) + "signature from orvanel-publish\n" +
                   Base64Encode("ED" + Bytes(key.id.data(), 8) + signatureBytes) + "\n" + kTrusted +
                   trustedComment + "\n" + Base64Encode(Bytes(commentSignature.data(), 64)) + "\n";
  return true;
}
