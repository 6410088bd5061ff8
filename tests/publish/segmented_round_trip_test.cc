// A large file's patch in segments from end to end on Linux: orvanel-publish
// (with its segments lowered to 64 KiB) makes it and says how far it is,
// check decodes every segment against its base, nginx serves it, and a
// launcher at the version before takes it, moving a small part of the file;
// one whose blob was tampered with takes the whole file instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "delta/delta_list.h"
#include "delta/segmented_decode.h"
#include "publish/publish_files.h"
#include "publish/publish_tool.h"
#include "support/nginx_server.h"
#include "support/noise.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "update/settings.h"

namespace fs = std::filesystem;

namespace {

TEST(SegmentedRoundTripTest, ALargeFilesPatchComesInSegmentsAndAppliesWhole) {
  ScratchDir dir;
  const std::string old = Noise(2 << 20, 1);
  // The new file is 2097152 + 1024 = 2098176 bytes, which is 32 full 64 KiB segments and one of
  // 1024 bytes, the 33 expected below.
  std::string updated = old.substr(0, 700000) + Noise(1024, 2) + old.substr(700000);
  updated.replace(1500000, 4096, Noise(4096, 3));
  Make("build1/data/world.pak", old);
  Make("build2/data/world.pak", updated);
  fs::create_directories("keys");
  ASSERT_EQ(Publish("keygen keys/publisher").status, 0);
  fs::create_directories("server/updates");
  ASSERT_EQ(Publish("add server/updates 1.0.0.1 build1 --new --key keys/publisher.key").status, 0);
  // --segment-size 64 lowers the segment size so that a 2 MiB file comes in segments at all.
  ToolRun add = Publish("add server/updates 1.0.0.2 build2 --key keys/publisher.key --segment-size 64");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_NE(add.out.find("  patching data/world.pak: 33 of 33 segments\n"), std::string::npos)
      << add.out;
  const std::string updates = dir.path() + "/server/updates/";
  DeltaList list;
  int bad = 0;
  ASSERT_TRUE(ParseDeltaList(ReadFile(updates + "patch.deltas"), &list, &bad)) << bad;
  const std::vector<DeltaEntry>& offers = list["1.0.0.2/world.ini"];
  ASSERT_EQ(offers.size(), 1u) << "noise has no compressed copy; the patch is offered";
  const std::string blob = updates + BlobPathOf(offers[0].blob);
  ASSERT_TRUE(IsSegmentedPatch(blob.c_str()));
  // The patch stays under 16 KiB for a 2 MiB file, since it carries only the insertion and the
  // replaced block.
  EXPECT_LT(offers[0].size, 16u << 10);

  NginxServer server(dir.path() + "/server");
  ASSERT_TRUE(server.Start());
  // While scoped lives, the worker's built-in base URL is sent to nginx.
  RedirectingUrlmon redirect(kUpdateBaseUrl, server.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  const std::string url = server.BaseUrl() + "/updates";
  ToolRun check = Publish("check server/updates --url " + url);
  EXPECT_EQ(check.status, 0) << check.out;
  const std::string key = KeyLine("keys/publisher.pub");
  // Both passes use the same blob, and the tampered pass changes it in place, so it has to run
  // second.
  for (bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "the blob tampered with" : "as published");
    if (tampered) {
      std::string bytes = ReadFile(blob);
      // Flipping one bit breaks the blob's hash; check without --url reads the file on disk.
      bytes[bytes.size() - 100] ^= 1;
      WriteFile(blob, bytes);
      check = Publish("check server/updates");
      EXPECT_NE(check.out.find("is not what patch.deltas says"), std::string::npos) << check.out;
    }
    const std::string folder = dir.path() + (tampered ? "/tampered" : "/patched");
    fs::create_directories(folder + "/data");
    WriteFile(folder + "/data/world.pak", old);
    WriteFile(folder + "/System.ini", "Version = 1.0.0.1");
    // The worker and the reads below use relative paths, so the loop changes back to the scratch
    // folder at its end.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto download = RunWorker(V(1, 0, 0, 1), key.c_str());
    EXPECT_EQ(download->upToDate.load(), 1);
    EXPECT_TRUE(ReadFile("data/world.pak") == updated);
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.2");
    EXPECT_EQ(download->progress.filesPatched.load(), tampered ? 0 : 1);
    // Untampered, under 32 KiB moves; tampered, the whole 2 MiB file plus whatever of the blob
    // arrived stays under 3 MiB.
    EXPECT_LT(download->progress.bytesArrived.load(), tampered ? 3u << 20 : 32u << 10);
    EXPECT_FALSE(fs::exists("temp/blobs") && !fs::is_empty("temp/blobs")) << "no blob is left";
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
}

}  // namespace
