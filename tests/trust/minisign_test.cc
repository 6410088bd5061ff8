// minisign's formats against the minisign tool itself, both ways, and the
// refusals of a signature check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "trust/crypto.h"
#include "trust/minisign.h"

namespace {

// Serves as the present for every check. It lies after the 1700000000 timestamps and before the
// 1900000000 expiries, so those signatures are still good.
const std::time_t kNow = 1800000000;  // 2027-01-15

// Output is thrown away; the result is the status from system, so 0 means the command ran and
// succeeded.
int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// A fresh Ed25519 pair with a random key id, so two calls give keys whose ids do not match.
MinisignSecretKey NewKey() {
  MinisignSecretKey key;
  EXPECT_TRUE(Ed25519Generate(&key.seed, &key.key));
  RandomBytes(key.id.data(), key.id.size());
  return key;
}

// The public half is just the id and the public key; a check picks its key by this id.
MinisignPublicKey PublicOf(const MinisignSecretKey& key) { return {key.id, key.key}; }

// The default trusted comment carries no expires field, so these signatures are not expired at
// kNow.
std::string Signed(const MinisignSecretKey& key, const std::string& message,
                   const std::string& comment = "timestamp:1700000000") {
  std::string signature;
  EXPECT_TRUE(SignFile(key, message, comment, &signature));
  return signature;
}

// The signature file with line (0-based) replaced.
std::string WithLine(const std::string& file, size_t line, const std::string& text) {
  // Splits on LF, dropping each LF, then rejoins with an LF after every line, so the result ends
  // in LF. line must be less than the number of lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines[line] = text;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  // Lengths 0 to 6 cover every amount of padding the encoder writes.
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), &back)) << bytes;
    EXPECT_EQ(back, bytes);
  }
  std::string out;
  EXPECT_TRUE(Base64Decode("Zm9vYg==", &out));
  EXPECT_EQ(out, "foob");
  // Refused here: a group short of four, a space, '=' before the end, three '=', data after
  // padding, a newline, and two strings that differ from a canonical encoding only in their last
  // character.
  for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm=vYg==", "Zm9vY===", "Zm9vYg=A", "Zm9v\n",
                          "Zm9vYh==", "Zm9vYmF="}) {
    EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
  }
}

TEST(Minisign, WhatTheToolSignsIsAccepted) {
  ScratchDir dir;
  // -W makes a key pair with no password, so the tool runs without prompting.
  ASSERT_EQ(Shell("minisign -G -W -p tool.pub -s tool.key"), 0) << "needs minisign";
  WriteFile("patch.hashes", "some index\n");
  MinisignPublicKey key;
  ASSERT_TRUE(ParsePublicKey(ReadFile("tool.pub"), &key));
  std::vector<MinisignPublicKey> keys = {key};
  // The prehashed form (the tool's default) and the legacy one.
  ASSERT_EQ(Shell("minisign -S -s tool.key -m patch.hashes -t 'expires:1900000000'"), 0);
  EXPECT_EQ(CheckSignature(keys, "some index\n", ReadFile("patch.hashes.minisig"), kNow),
            SignatureCheck::kGood);
  // An expiry at exactly the stated time already counts as expired.
  EXPECT_EQ(CheckSignature(keys, "some index\n", ReadFile("patch.hashes.minisig"), 1900000000),
            SignatureCheck::kExpired);
  // -l asks for the legacy form, which CheckSignature also accepts and which still catches a
  // changed message.
  ASSERT_EQ(Shell("minisign -S -l -s tool.key -m patch.hashes"), 0);
  std::string legacy = ReadFile("patch.hashes.minisig");
  ASSERT_EQ(legacy.substr(0, 2), "un");
  EXPECT_EQ(CheckSignature(keys, "some index\n", legacy, kNow), SignatureCheck::kGood);
  EXPECT_EQ(CheckSignature(keys, "some index!\n", legacy, kNow), SignatureCheck::kBadSignature);
}

// The tool writes no checksum into a key without a password: such a key is
// read (and signs what the tool then accepts) when its halves make a pair.
TEST(Minisign, TheToolsSecretKeyWithoutAPasswordIsRead) {
  ScratchDir dir;
  ASSERT_EQ(Shell("minisign -G -W -p tool.pub -s tool.key"), 0) << "needs minisign";
  MinisignSecretKey key;
  std::string why;
  ASSERT_TRUE(ParseSecretKeyFile(ReadFile("tool.key"), &key, &why)) << why;
  WriteFile("patch.hashes", "an index\n");
  WriteFile("patch.hashes.minisig", Signed(key, "an index\n", "timestamp:1"));
  EXPECT_EQ(Shell("minisign -V -p tool.pub -m patch.hashes"), 0);
  // A byte of its public half changed: the halves no longer make a pair.
  std::string lines = ReadFile("tool.key");
  // second is where the second line, the base64 key blob, starts.
  size_t second = lines.find('\n') + 1;
  std::string bytes;
  ASSERT_TRUE(Base64Decode(lines.substr(second, lines.find('\n', second) - second), &bytes));
  // One bit is flipped at a fixed offset in the decoded blob, and the file is rewritten with its
  // first line unchanged.
  bytes[54 + 8 + 40] ^= 1;
  WriteFile("tool.key", lines.substr(0, second) + Base64Encode(bytes) + "\n");
  EXPECT_FALSE(ParseSecretKeyFile(ReadFile("tool.key"), &key, &why));
  EXPECT_NE(why.find("pair"), std::string::npos) << why;
}

TEST(Minisign, TheToolAcceptsWhatWeSignAndOurKeys) {
  ScratchDir dir;
  MinisignSecretKey key = NewKey();
  // Both key files are written in the tool's formats, and the tool then verifies our signature
  // with our public key file.
  WriteFile("ours.pub", PublicKeyFile(PublicOf(key)));
  WriteFile("ours.key", SecretKeyFile(key));
  WriteFile("patch.hashes", "an index\n");
  WriteFile("patch.hashes.minisig", Signed(key, "an index\n", "timestamp:1 expires:1900000000"));
  EXPECT_EQ(Shell("minisign -V -p ours.pub -m patch.hashes"), 0);
  // The tool signs with our secret key, and we read its public key back.
  ASSERT_EQ(Shell("minisign -S -s ours.key -m patch.hashes"), 0);
  // The signature the tool made with our secret key checks good against our public key. Reading
  // our key file back yields the same seed and id.
  EXPECT_EQ(CheckSignature({PublicOf(key)}, "an index\n", ReadFile("patch.hashes.minisig"), kNow),
            SignatureCheck::kGood);
  MinisignSecretKey back;
  std::string why;
  ASSERT_TRUE(ParseSecretKeyFile(ReadFile("ours.key"), &back, &why)) << why;
  EXPECT_EQ(back.seed, key.seed);
  EXPECT_EQ(back.id, key.id);
}

TEST(Minisign, Refusals) {
  MinisignSecretKey key = NewKey(), other = NewKey();
  const std::string message = "the index\n";
  const std::string good = Signed(key, message, "timestamp:1 expires:1900000000");
  // other comes first: a check tries the listed keys, and any one with the signature's id will do.
  std::vector<MinisignPublicKey> keys = {PublicOf(other), PublicOf(key)};  // any of them
  ASSERT_EQ(CheckSignature(keys, message, good, kNow), SignatureCheck::kGood);
  // A trusted comment edited after signing is caught by its own signature as kBadTrustedComment,
  // not as a bad message. An expiry equal to kNow, or one that does not parse, is kExpired. A file
  // that is empty, lacks the trusted comment line or loses its last line is kMalformed.
  struct Case {
    const char* what;
    std::string message, signature;
    std::vector<MinisignPublicKey> keys;
    SignatureCheck expected;
  } cases[] = {
      {"a changed message", "the index!\n", good, keys, SignatureCheck::kBadSignature},
      {"another key", message, Signed(NewKey(), message), keys, SignatureCheck::kUnknownKey},
      {"no keys", message, good, {}, SignatureCheck::kUnknownKey},
      {"a changed trusted comment", message,
       WithLine(good, 2, "trusted comment: timestamp:1 expires:2100000000"), keys,
       SignatureCheck::kBadTrustedComment},
      {"expired", message, Signed(key, message, "expires:1800000000"), keys,
       SignatureCheck::kExpired},
      {"an unreadable expiry", message, Signed(key, message, "expires:soon"), keys,
       SignatureCheck::kExpired},
      {"empty", message, "", keys, SignatureCheck::kMalformed},
      {"no trusted comment", message, WithLine(good, 2, "comment: x"), keys,
       SignatureCheck::kMalformed},
      {"a line too few", message, good.substr(0, good.rfind('\n', good.size() - 2) + 1), keys,
       SignatureCheck::kMalformed},
  };
  // For a line too few, rfind from size-2 skips the final LF and finds the one ending the
  // next-to-last line, so the substring stops there.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSignature(c.keys, c.message, c.signature, kNow), c.expected) << c.what;
  }
}

TEST(Minisign, KeyLists) {
  MinisignSecretKey a = NewKey(), b = NewKey();
  std::string lineA = PublicKeyFile(PublicOf(a)), lineB = PublicKeyFile(PublicOf(b));
  // PublicKeyFile gives two lines; this keeps the second one without its final LF, the bare key a
  // list holds.
  lineA = lineA.substr(lineA.find('\n') + 1, lineA.size() - lineA.find('\n') - 2);
  lineB = lineB.substr(lineB.find('\n') + 1, lineB.size() - lineB.find('\n') - 2);
  std::vector<MinisignPublicKey> keys;
  // An empty list text parses and leaves no keys.
  EXPECT_TRUE(ParsePublicKeys("", &keys));
  EXPECT_TRUE(keys.empty());
  // Keys are split on ';', with spaces around them allowed and a trailing ';' ignored.
  ASSERT_TRUE(ParsePublicKeys(lineA + " ; " + lineB + ";", &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].key, b.key);
  // One unreadable entry fails the whole list.
  EXPECT_FALSE(ParsePublicKeys(lineA + ";RWQ", &keys));
}

}  // namespace
