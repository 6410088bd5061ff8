// What patch.deltas offers, fetched without the worker, from nginx: the
// signed list (and none when it is not the publisher's), and a file through
// its offers: the patch for the installed file first, the compressed copy
// next, nothing left behind when none applies or a blob is not what the
// list says.
#include "delta/fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "delta/blob_pieces.h"
#include "delta/zstd_file.h"
#include "publish/segments.h"
#include "support/fault_kernel.h"
#include "support/nginx_server.h"
#include "support/noise.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "transfer/resume_record.h"
#include "trust/file_index.h"

namespace {

namespace fs = std::filesystem;

std::string Text(size_t size, char seed) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * seed) + "\n";
  text.resize(size);
  return text;
}

class DeltaFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("server/updates/blobs");
    fs::create_directories("temp");
    server_ = std::make_unique<NginxServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->Start());
    policy_.bases = {server_->BaseUrl() + "/updates"};
    WriteFile("old.txt", old_);
    WriteFile("new.txt", new_);
    patch_ = Offer(true, "old.txt");
    whole_ = Offer(false, nullptr);
  }
  // Encodes new.txt (from base, or whole) into the server's blobs.
  DeltaEntry Offer(bool patch, const char* base) {
    std::string why;
    EXPECT_TRUE(EncodeFile(base, "new.txt", "blob.zst", 3, &why)) << why;
    IndexEntry blob, from;
    EXPECT_TRUE(HashFile("blob.zst", &blob));
    DeltaEntry entry;
    entry.patch = patch;
    entry.blob = blob.sha256;
    entry.size = blob.size;
    if (patch && HashFile(base, &from)) entry.base = from.sha256;
    fs::rename("blob.zst", "server/updates/" + BlobPathOf(entry.blob));
    return entry;
  }
  bool Fetch(const std::vector<DeltaEntry>& offers, bool* patched) {
    CCallback callback(nullptr);
    return FetchThroughOffers(policy_, &callback, offers, "game.txt", "game.txt.part",
                              new_.size(), [](const std::string&) {}, patched);
  }

  ScratchDir dir_;
  std::unique_ptr<NginxServer> server_;
  RetryPolicy policy_;
  const std::string old_ = Text(300000, 3);
  const std::string new_ = old_.substr(0, 150000) + "changed" + old_.substr(150000);
  DeltaEntry patch_, whole_;
};

TEST_F(DeltaFetchTest, APatchForTheInstalledFileComesFirstThenTheCompressedCopy) {
  struct Case {
    const char* name;
    const char* installed;  // game.txt's content, nullptr for none
    bool brokenPatch;       // the patch's blob on the server is not what the list says
    bool brokenWhole;
    bool made;
    bool patched;
  };
  const Case cases[] = {
      {"PatchApplies", "old", false, false, true, true},
      {"NoInstalledFile", nullptr, false, false, true, false},
      {"AnotherInstalledFile", "other", false, false, true, false},
      {"PatchBlobTampered", "old", true, false, true, false},
      {"NothingApplies", "other", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove("game.txt");
    if (c.installed != nullptr) WriteFile("game.txt", c.installed == std::string("old") ? old_ : "x");
    const std::string patchBlob = "server/updates/" + BlobPathOf(patch_.blob);
    const std::string wholeBlob = "server/updates/" + BlobPathOf(whole_.blob);
    const std::string patchBytes = ReadFile(patchBlob), wholeBytes = ReadFile(wholeBlob);
    if (c.brokenPatch) WriteFile(patchBlob, std::string(patchBytes.size(), 'p'));
    if (c.brokenWhole) WriteFile(wholeBlob, std::string(wholeBytes.size(), 'w'));
    chmod(patchBlob.c_str(), 0644);
    chmod(wholeBlob.c_str(), 0644);

    bool patched = true;
    EXPECT_EQ(Fetch({whole_, patch_}, &patched), c.made);
    EXPECT_EQ(patched, c.patched);
    if (c.made) {
      EXPECT_TRUE(ReadFile("game.txt.part") == new_);
    } else {
      EXPECT_FALSE(FileExists("game.txt.part"));
    }
    EXPECT_TRUE(fs::is_empty("temp/blobs")) << "no blob is left behind";
    remove("game.txt.part");
    WriteFile(patchBlob, patchBytes);
    WriteFile(wholeBlob, wholeBytes);
  }
}

// A blob's temporary is named by the file and the blob, in temp\blobs\.
TEST(BlobPartPathTest, IsTheFilesAndTheBlobsOwn) {
  Sha256Digest a{}, b{};
  b[0] = 1;
  const std::string one = BlobPartPathOf("maps\\a.dat", a);
  EXPECT_EQ(one.rfind("temp\\blobs\\", 0), 0u) << one;
  EXPECT_EQ(one.substr(one.size() - 5), ".part");
  EXPECT_NE(one, BlobPartPathOf("maps\\a.dat", b));
  EXPECT_NE(one, BlobPartPathOf("maps\\b.dat", a));
  EXPECT_EQ(one, BlobPartPathOf("MAPS\\A.DAT", a)) << "one file, however its name is cased";
}

// The list is read only when the publisher signed it.
TEST_F(DeltaFetchTest, TheListIsReadOnlyUnderThePublishersSignature) {
  TestPublisher publisher, stranger;
  const std::string list = DeltaLine("1.0.0.7/game.ini", whole_);
  WriteFile("server/updates/patch.deltas", list);
  chmod("server/updates/patch.deltas", 0644);
  struct Case {
    const char* name;
    std::string signature;  // "" for none on the server
    size_t files;
  };
  const Case cases[] = {
      {"Signed", publisher.Sign(list), 1},
      {"SignedByAnother", stranger.Sign(list), 0},
      {"SignatureOfOtherText", publisher.Sign(list + "\n"), 0},
      {"NoSignature", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a first start: nothing kept from the one before (whose
    // signature file had the same size and second, so the same ETag).
    fs::remove_all("temp/kept");
    remove("server/updates/patch.deltas.minisig");
    if (!c.signature.empty()) {
      WriteFile("server/updates/patch.deltas.minisig", c.signature);
      chmod("server/updates/patch.deltas.minisig", 0644);
    }
    CCallback callback(nullptr);
    DeltaList read = FetchDeltaList(policy_, publisher.PublicKeyLine().c_str(), &callback);
    EXPECT_EQ(read.size(), c.files);
    EXPECT_FALSE(FileExists("temp/patch.deltas")) << "read, then removed";
  }
}

// A patch in segments killed in the middle of its decode (every call of
// the kernel fails from one on, and what was written stays) goes on at the
// next start from the last segment it recorded: a small one without its
// blob again (it is left whole), a large one (in pieces) with only the
// pieces of the segments still to come. A large compressed copy, decoded
// as its pieces arrive, goes on from the last frame that ended.
TEST_F(DeltaFetchTest, ASegmentedPatchKilledInItsDecodeGoesOnFromItsLastSegment) {
  const std::string old = Noise(4 << 20, 1);
  // A compressed copy of frames of 1 MiB each (the publisher makes them of
  // kCopyFrameBytes), half noise and half zeros.
  std::string copied, frames;
  for (unsigned i = 0; i < 6; ++i) {
    const std::string chunk = Noise(1 << 19, 10 + i) + std::string(1 << 19, '\0');
    std::string frame, why;
    ASSERT_TRUE(CompressBytes(chunk, 3, &frame, &why)) << why;
    copied += chunk;
    frames += frame;
  }
  struct Case {
    const char* name;
    std::string updated;
    bool patch;
  } cases[] = {
      {"WholeBlob", old.substr(0, 5000) + "inserted" + old.substr(5000), true},
      {"InPieces", old.substr(0, 3 << 20) + Noise(3 << 19, 2) + old.substr(3 << 20), true},
      {"ACopyInPieces", copied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("seg.old", old);
    WriteFile("seg.new", c.updated);
    if (c.patch) {
      ASSERT_EQ(publish::EncodeSegments("seg.old", "seg.new", "seg.blob", 3, 64 << 10, nullptr), "");
    } else {
      WriteFile("seg.blob", frames);
    }
    IndexEntry blob, base;
    ASSERT_TRUE(HashFile("seg.blob", &blob) && HashFile("seg.old", &base));
    DeltaEntry offer;
    offer.patch = c.patch;
    offer.blob = blob.sha256;
    offer.size = blob.size;
    if (c.patch) offer.base = base.sha256;
    const std::string served = "server/updates/" + BlobPathOf(offer.blob);
    fs::rename("seg.blob", served);
    chmod(served.c_str(), 0644);
    auto fetch = [&](FaultKernel* kernel) {
      platform::ScopedKernelApi scoped(kernel);
      CCallback callback(nullptr);
      bool patched = false;
      return FetchThroughOffers(policy_, &callback, {offer}, "seg.old", "seg.part",
                                c.updated.size(), [](const std::string&) {}, &patched);
    };
    auto blobBytesSent = [&] {
      long long sent = 0;
      for (const NginxServer::Logged& request : server_->Requests()) {
        if (request.target == "/" + BlobPathOf(offer.blob).insert(0, "updates/")) {
          sent += request.bytesSent;
        }
      }
      return sent;
    };
    FaultKernel whole;
    ASSERT_TRUE(fetch(&whole));
    EXPECT_TRUE(ReadFile("seg.part") == c.updated);
    const int calls = whole.ChangingCalls();
    remove("seg.part");

    FaultKernel killed;
    killed.CrashAt(calls - 12);  // a few segments before the end
    EXPECT_FALSE(fetch(&killed));
    ResumeRecord record;
    ASSERT_TRUE(ReadRecord("seg.part", &record));
    EXPECT_GE(record.kept, 12u << 16) << "what was decoded before the kill is recorded";
    const long long before = blobBytesSent();
    FaultKernel resumed;
    ASSERT_TRUE(fetch(&resumed));
    EXPECT_TRUE(ReadFile("seg.part") == c.updated);
    EXPECT_LT(resumed.ChangingCalls(), calls / 2) << "only the last segments were decoded again";
    EXPECT_LT(blobBytesSent() - before, static_cast<long long>(blob.size) / 2)
        << "the blob is not fetched again whole";
    EXPECT_FALSE(FileExists(RecordPathOf("seg.part"))) << "the record goes with the decode";
    EXPECT_TRUE(fs::is_empty("temp/blobs"));
    remove("seg.part");
  }
}

// A patch in segments larger than kPiecedBlobBytes comes in pieces, never
// whole on the disk: the update fits where the file and a piece do, not
// the file and the blob. A server that takes no ranges gives it whole.
TEST_F(DeltaFetchTest, ALargePatchInSegmentsComesInPiecesAndNeverWholeOnDisk) {
  const std::string old = Noise(4 << 20, 1);
  const std::string updated = old.substr(0, 1 << 20) + Noise(3 << 19, 2) + old.substr(1 << 20);
  WriteFile("big.old", old);
  WriteFile("big.new", updated);
  ASSERT_EQ(publish::EncodeSegments("big.old", "big.new", "big.blob", 3, 64 << 10, nullptr), "");
  IndexEntry blob, base;
  ASSERT_TRUE(HashFile("big.blob", &blob) && HashFile("big.old", &base));
  ASSERT_GT(blob.size, kPiecedBlobBytes);
  DeltaEntry offer;
  offer.patch = true;
  offer.blob = blob.sha256;
  offer.size = blob.size;
  offer.base = base.sha256;
  const std::string served = "server/updates/" + BlobPathOf(offer.blob);
  fs::rename("big.blob", served);
  chmod(served.c_str(), 0644);
  NginxServer noRanges(dir_.path() + "/server");
  noRanges.AddConfig("max_ranges 0;");
  ASSERT_TRUE(noRanges.Start());
  struct Case {
    const char* name;
    NginxServer* server;
    uint64_t space;  // the disk's room beyond the new file
    int requests;    // of the blob
  } cases[] = {
      {"InPieces", server_.get(), 256 << 10, 2},
      {"NoRanges", &noRanges, blob.size + (256 << 10), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryPolicy policy;
    policy.bases = {c.server->BaseUrl() + "/updates"};
    FaultKernel kernel;
    kernel.LimitSpace(updated.size() + c.space);
    platform::ScopedKernelApi scoped(&kernel);
    CCallback callback(nullptr);
    bool patched = false;
    EXPECT_TRUE(FetchThroughOffers(policy, &callback, {offer}, "big.old", "big.part",
                                   updated.size(), [](const std::string&) {}, &patched));
    EXPECT_TRUE(patched);
    EXPECT_TRUE(ReadFile("big.part") == updated);
    EXPECT_TRUE(fs::is_empty("temp/blobs"));
    EXPECT_EQ(c.server->RequestCount("/updates/blobs/"), c.requests);
    remove("big.part");
  }
  long long sent = 0;
  for (const NginxServer::Logged& request : server_->Requests()) {
    if (request.target.rfind("/updates/blobs/", 0) == 0) {
      EXPECT_EQ(request.status, 206);
      sent += request.bytesSent;
    }
  }
  EXPECT_LT(sent, static_cast<long long>(blob.size) + 2048) << "each byte of the blob once";
}

}  // namespace
