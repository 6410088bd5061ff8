// What a signed version's publish leaves on the server at the scale of a
// real build: the compressed copies and patches of many files, encoded on
// both cores, listed in the files' order with every blob exactly what its
// line says and nothing else in blobs/; and the index in the manifest's
// order, patch.ini's line last, so that a release only appends to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delta/delta_list.h"
#include "publish/publish_files.h"
#include "publish/publish_tool.h"
#include "support/scratch_dir.h"
#include "trust/file_index.h"

namespace fs = std::filesystem;

namespace {

// A file's bytes: compressible text, or noise that does not compress.
std::string Bytes(int i, int version) {
  if (i % 3 == 0) {
    std::mt19937 noise(i * 31 + version);
    std::string bytes(3000 + i, '\0');
    for (char& c : bytes) c = static_cast<char>(noise());
    return bytes;
  }
  // Version 2 changes one line: a patch is far smaller than the copy.
  std::string text;
  for (int line = 0; line < 300 + i; ++line) {
    text += "map " + std::to_string(i) + " line " + std::to_string(line * 7919 % 1000) +
            (line == 7 ? " of " + std::to_string(version) : "") + "\n";
  }
  return text;
}

TEST(PublishDeltasTest, ManyFilesListedInTheirOrderWithEveryBlobAsListed) {
  ScratchDir dir;
  const int kFiles = 120;
  for (int version = 1; version <= 2; ++version) {
    for (int i = 0; i < kFiles; ++i) {
      // The second build changes every other file.
      Make("build" + std::to_string(version) + "/maps/m" + std::to_string(1000 + i) + ".dat",
           Bytes(i, version == 2 && i % 2 == 0 ? 2 : 1));
    }
  }
  ASSERT_NO_FATAL_FAILURE(PublishSigned({"build1", "build2"}));
  const std::string updates = "server/updates/";

  const std::string text = ReadFile(updates + "patch.deltas");
  DeltaList list;
  int bad = 0;
  ASSERT_TRUE(ParseDeltaList(text, &list, &bad)) << bad;
  // In the files' order: first version 1's, then version 2's, by name.
  std::vector<std::string> order;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (order.empty() || order.back() != path) order.push_back(path);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "the plan's order, not the threads'";

  std::set<std::string> listed;
  for (const auto& [path, offers] : list) {
    const int i = std::stoi(path.substr(path.find("/m") + 2)) - 1000;
    for (const DeltaEntry& offer : offers) {
      EXPECT_FALSE(!offer.patch && i % 3 == 0) << path << ": noise is not worth a compressed copy";
      IndexEntry blob;
      ASSERT_TRUE(HashFile((updates + BlobPathOf(offer.blob)).c_str(), &blob)) << path;
      EXPECT_EQ(blob.sha256, offer.blob);
      EXPECT_EQ(blob.size, offer.size);
      listed.insert(BlobPathOf(offer.blob));
    }
  }
  // Version 1's 80 text files have a compressed copy; version 2's 40
  // changed text files a compressed copy and a patch; noise neither.
  EXPECT_EQ(list.size(), 120u);
  for (const auto& [path, offers] : list) {
    EXPECT_EQ(offers.size(), path.compare(0, 8, "1.0.0.2/") == 0 ? 2u : 1u) << path;
  }
  for (const auto& entry : fs::directory_iterator(updates + "blobs")) {
    const std::string name = "blobs/" + entry.path().filename().string();
    EXPECT_EQ(listed.count(name), 1u) << name << " is on the server but in no line";
  }
}

TEST(PublishDeltasTest, TheIndexGrowsAtItsEnd) {
  ScratchDir dir;
  Make("build1/a.dat", "a");
  Make("build1/b.dat", "b");
  Make("build2/c.dat", "c");
  ASSERT_NO_FATAL_FAILURE(PublishSigned({"build1"}));
  const std::string before = ReadFile("server/updates/patch.hashes");
  ASSERT_EQ(Publish("add server/updates 1.0.0.2 build2 --key keys/publisher.key").status, 0);
  const std::string after = ReadFile("server/updates/patch.hashes");
  // Everything before patch.ini's old line is still there, as it was.
  auto lastLineIsTheManifest = [](const std::string& index) {
    const std::string end = " patch.ini\n";
    return index.size() > end.size() && index.compare(index.size() - end.size(), end.size(), end) == 0;
  };
  const size_t head = before.rfind('\n', before.size() - 2) + 1;
  EXPECT_TRUE(lastLineIsTheManifest(before)) << before;
  EXPECT_EQ(after.substr(0, head), before.substr(0, head));
  EXPECT_NE(after.find(" 1.0.0.2/c.ini\n", head), std::string::npos);
  EXPECT_TRUE(lastLineIsTheManifest(after)) << after;
}

// A list replaced by one of the same size within the same second would be
// called unchanged by nginx's validators (the second and the size): the
// publisher dates it a second past the one it replaces.
TEST(PublishDeltasTest, AReplacedListIsToldApartFromTheOneBefore) {
  ScratchDir dir;
  Make("build1/a.dat", "a");
  ASSERT_NO_FATAL_FAILURE(PublishSigned({"build1"}));
  const std::string signature = "server/updates/patch.hashes.minisig";
  for (int again = 0; again < 3; ++again) {
    struct stat before, after;
    ASSERT_EQ(stat(signature.c_str(), &before), 0);
    ASSERT_EQ(Publish("sign server/updates --key keys/publisher.key").status, 0);
    ASSERT_EQ(stat(signature.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

}  // namespace
