// add and retract sign a server's index and list again: they sign only what
// the publisher signed before plus the version they publish, and refuse,
// naming the file and leaving the server as it was, when anything the old
// signatures vouch for changed on the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "publish/publish_files.h"
#include "publish/publish_tool.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Rewrites the whole file with bytes added at its end, which changes it after it was signed.
void Append(const std::string& path, const std::string& bytes) {
  WriteFile(path, ReadFile(path) + bytes);
}

class ResignTest : public ::testing::Test {
 protected:
  // build2 differs from build1 only in ten bytes at offset 1000 of the 200000-byte game.pak. The
  // assertion on patch.deltas makes sure that file has content for the tampering cases below to
  // change. build3 is used only for the later add of 1.0.0.3.
  void SetUp() override {
    std::string game(200000, 'g');
    Make("build1/game.pak", game);
    Make("build1/docs/readme.txt", "Welcome.\n");
    // Replaces 10 characters at 1000 with ten '2's, so the size stays 200000.
    game.replace(1000, 10, 10, '2');
    Make("build2/game.pak", game);
    Make("build3/extra.txt", "new in 1.0.0.3\n");
    // PublishSigned's ASSERTs return only from PublishSigned, so this wrapper is what stops SetUp.
    ASSERT_NO_FATAL_FAILURE(PublishSigned({"build1", "build2"}));
    ASSERT_FALSE(ReadFile("server/updates/patch.deltas").empty());
  }

  ScratchDir dir_;
};

// Each case tampers with one signed thing. Both add and retract must then exit with 1, name it,
// and leave the tampered server byte for byte as they found it.
TEST_F(ResignTest, AChangeToWhatWasSignedIsRefusedAndNothingIsWritten) {
  const std::string updates = "server/updates/";
  struct Case {
    const char* name;
    void (*change)(const std::string& updates);
    const char* refusal;
  } cases[] = {
      {"an old version's file swapped",
       [](const std::string& u) { WriteFile(u + "1.0.0.1/game.ini", "the server's bytes"); },
       "1.0.0.1/game.ini differs from its signed line in patch.hashes"},
      {"a line added to patch.hashes",
       [](const std::string& u) {
         // A well-formed line for a file that was never signed; only the signature catches it.
         Append(u + "patch.hashes", std::string(64, 'a') + " 5 1.0.0.1/extra.ini\n");
       },
       "patch.hashes.minisig: the signature does not match the file"},
      {"a blob of 10^15 bytes added to patch.deltas",
       [](const std::string& u) {
         // Refused because of the signature mismatch, not because of the huge size.
         Append(u + "patch.deltas", "whole " + std::string(64, 'b') + " 1000000000000000 - 1.0.0.1/game.ini\n");
       },
       "patch.deltas.minisig: the signature does not match the file"},
      {"a line of patch.deltas twice",
       [](const std::string& u) {
         std::string list = ReadFile(u + "patch.deltas");
         // Repeats the first line, newline included.
         Append(u + "patch.deltas", list.substr(0, list.find('\n') + 1));
       },
       "patch.deltas.minisig: the signature does not match the file"},
      {"patch.deltas without its signature",
       [](const std::string& u) { fs::remove(u + "patch.deltas.minisig"); },
       "patch.deltas is there without patch.deltas.minisig"},
      {"a file added to an old version in patch.ini",
       [](const std::string& u) {
         // Lands in the last block, 1.0.0.2.
         Append(u + "patch.ini", "file = evil, exe, 0, @root\r\n");
         // Stores the listed file, so that the manifest's signed hash is the only thing it fails
         // on.
         WriteFile(u + "1.0.0.2/evil.ini", "MZ");
       },
       "patch.ini differs from its signed line in patch.hashes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saved");
    // Keeps the untampered server, so that each case starts clean and cases do not pile up.
    fs::copy("server", "saved", fs::copy_options::recursive);
    c.change(updates);
    const auto changed = Snapshot("server");
    for (const char* command : {"add server/updates 1.0.0.3 build3 --key keys/publisher.key",
                                "retract server/updates 1.0.0.2 --key keys/publisher.key"}) {
      SCOPED_TRACE(command);
      ToolRun refused = Publish(command);
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("Nothing was written. Restore it"), std::string::npos) << refused.err;
      // Compared with the tampered state, not the original one.
      EXPECT_TRUE(Snapshot("server") == changed) << "the server is left as it was";
    }
    fs::remove_all("server");
    // Puts back the untampered server for the next case and for the add after the loop.
    fs::rename("saved", "server");
  }
  // Restored, the server takes the next version, and check agrees.
  ToolRun add = Publish("add server/updates 1.0.0.3 build3 --key keys/publisher.key");
  EXPECT_EQ(add.status, 0) << add.err;
  ToolRun check = Publish("check server/updates --public-key keys/publisher.pub");
  EXPECT_EQ(check.status, 0) << check.out;
}

// The next signature carries the old lines as they were signed, and a
// retract takes back only the newest version's.
TEST_F(ResignTest, TheNextSignaturesKeepTheOldLines) {
  const std::string before = ReadFile("server/updates/patch.hashes");
  const std::string deltas = ReadFile("server/updates/patch.deltas");
  ToolRun add = Publish("add server/updates 1.0.0.3 build3 --key keys/publisher.key");
  ASSERT_EQ(add.status, 0) << add.err;
  const std::string after = ReadFile("server/updates/patch.hashes");
  // Each line is taken with its newline. Text after the last newline is not checked.
  for (size_t start = 0, end; (end = before.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = before.substr(start, end - start + 1);
    // patch.ini's line is left out, because its hash changes when a version is added to the
    // manifest.
    if (line.find(" patch.ini\n") == std::string::npos) {
      EXPECT_NE(after.find(line), std::string::npos) << line;
    }
  }
  // The old patch.deltas must stay as a prefix of the new one.
  EXPECT_EQ(ReadFile("server/updates/patch.deltas").compare(0, deltas.size(), deltas), 0);
  ToolRun retract = Publish("retract server/updates 1.0.0.3 --key keys/publisher.key");
  ASSERT_EQ(retract.status, 0) << retract.err;
  // A retract of the newest version must give back the exact bytes from before the add.
  EXPECT_EQ(ReadFile("server/updates/patch.hashes"), before);
  EXPECT_EQ(ReadFile("server/updates/patch.deltas"), deltas);
}

// keygen makes the folder of the docs' example; check with another key
// names both key IDs, as add's refusal does.
TEST_F(ResignTest, KeygenMakesItsFolderAndCheckNamesBothKeys) {
  ToolRun keygen = Publish("keygen orvanel-keys/other");
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  // The new folder must be private to its owner: rwx for the owner and nothing for anyone else.
  EXPECT_EQ(fs::status("orvanel-keys").permissions() & fs::perms::all, fs::perms::owner_all);
  // The same slice of each .pub file, 16 characters from offset 39, is what the message must quote
  // as that file's key ID.
  const std::string serverKey = ReadFile("keys/publisher.pub").substr(39, 16);
  const std::string otherKey = ReadFile("orvanel-keys/other.pub").substr(39, 16);
  ToolRun check = Publish("check server/updates --public-key orvanel-keys/other.pub");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("patch.hashes.minisig: signed by an unknown key (it is signed with key ID " +
                           serverKey + ", orvanel-keys/other.pub is key ID " + otherKey + ")"),
            std::string::npos) << check.out;
}

}  // namespace
