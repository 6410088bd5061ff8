// Decoding a zstd frame, or a patch against the installed file, from one
// file into another: whole, or refused with nothing left behind.
#include "delta/zstd_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/scoped_api.h"
#include "support/scratch_dir.h"

namespace {

std::string Compressed(const std::string& bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

// Three megabytes that compress, but not to nothing.
std::string Game() {
  std::string bytes;
  for (int i = 0; bytes.size() < (3u << 20); ++i) bytes += "map tile " + std::to_string(i * 7919 % 1000) + "\n";
  return bytes;
}

// A patch from base to target as the publisher makes one: long-distance
// matching with the window over the base, and the frame's checksum.
std::string PatchOf(const std::string& base, const std::string& target) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 23);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_refPrefix(context, base.data(), base.size());
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  size_t size = ZSTD_compress2(context, patch.data(), patch.size(), target.data(), target.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  patch.resize(size);
  return patch;
}

// The game of the next version: a few scattered changes and an insert.
std::string NextGame(std::string game) {
  for (size_t at = 1000; at + 64 < game.size(); at += 500000) game.replace(at, 64, 64, '#');
  game.insert(game.size() / 2, "a new line in the middle\n");
  return game;
}

// A patch decodes against its base, straight into the mapped output, to
// exactly the signed size; and it is small beside the file it makes.
TEST(DecodePatch, AgainstItsBaseItMakesTheNextVersion) {
  ScratchDir dir;
  const std::string game = Game(), next = NextGame(Game());
  const std::string patch = PatchOf(game, next);
  EXPECT_LT(patch.size(), next.size() / 100);
  WriteFile("game.dat", game);
  WriteFile("game.patch", patch);
  std::string why;
  ASSERT_TRUE(DecodePatch("game.patch", "game.dat", "game.dat.part", next.size(), &why)) << why;
  EXPECT_EQ(ReadFile("game.dat.part"), next);
  EXPECT_EQ(ReadFile("game.dat"), game) << "the base is only read";
}

TEST(DecodePatch, RefusesAndLeavesNothing) {
  const std::string game = Game(), next = NextGame(Game());
  const std::string patch = PatchOf(game, next);
  struct Case {
    const char* name;
    std::string base;  // the installed file, "" for none
    uint64_t size;     // the signed size
    const char* why;
  } cases[] = {
      // (A base changed only where the patch does not look still decodes
      // right; the launcher checks the result's SHA-256 either way.)
      {"AnotherBase", std::string(game.rbegin(), game.rend()), next.size(),
       "the patch does not decode against"},
      {"LongerThanSigned", game, next.size() - 1, "the patch does not decode against"},
      {"ShorterThanSigned", game, next.size() + 1, "the patch decodes to"},
      {"NoBase", "", next.size(), "game.dat cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.base.empty()) WriteFile("game.dat", c.base);
    WriteFile("game.patch", patch);
    std::string why;
    EXPECT_FALSE(DecodePatch("game.patch", "game.dat", "game.dat.part", c.size, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(FileExists("game.dat.part"));
  }
}

// A disk too small for the decoded file: the output's space is reserved
// before a byte is written through its mapping, so the decode is refused
// as any full disk is (it once ended the process with SIGBUS).
TEST(DecodePatch, AFullDiskIsARefusalNotASignal) {
  ScratchDir dir;
  const std::string game = Game(), next = NextGame(Game());
  WriteFile("game.dat", game);
  WriteFile("game.patch", PatchOf(game, next));
  mkdir("small", 0755);
  if (mount("tmpfs", "small", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount (not root?)";
  std::string why;
  EXPECT_FALSE(DecodePatch("game.patch", "game.dat", "small/game.dat.part", next.size(), &why));
  EXPECT_NE(why.find("cannot be made"), std::string::npos) << why;
  EXPECT_FALSE(FileExists("small/game.dat.part"));
  umount("small");
}

// Another program cuts the installed file while the patch decodes against
// it (here: once both files the decode reads have their views). Its
// missing pages read as zeros, the frame's checksum fails, and the patch
// is refused: never a signal.
class CutsTheBaseOnceMapped : public platform::KernelApiWrapper {
 public:
  void* MapViewOfFile(HANDLE mapping, DWORD access, size_t bytes) override {
    void* view = KernelApiWrapper::MapViewOfFile(mapping, access, bytes);
    if (access == FILE_MAP_READ && ++views_ == 2) {
      EXPECT_EQ(truncate("game.dat", 4096), 0);
    }
    return view;
  }

 private:
  int views_ = 0;
};

TEST(DecodePatch, ABaseCutUnderTheDecodeIsARefusalNotASignal) {
  ScratchDir dir;
  const std::string game = Game(), next = NextGame(Game());
  WriteFile("game.dat", game);
  WriteFile("game.patch", PatchOf(game, next));
  CutsTheBaseOnceMapped cutter;
  platform::ScopedKernelApi scoped(&cutter);
  std::string why;
  EXPECT_FALSE(DecodePatch("game.patch", "game.dat", "game.dat.part", next.size(), &why));
  EXPECT_FALSE(FileExists("game.dat.part"));
  // The process goes on, and so do its views: one more decode, whole.
  WriteFile("game.dat", game);
  platform::ScopedKernelApi plain(platform::KernelApi::Default());
  EXPECT_TRUE(DecodePatch("game.patch", "game.dat", "game.dat.part", next.size(), &why)) << why;
  EXPECT_EQ(ReadFile("game.dat.part"), next);
}

// What the publisher encodes, the launcher decodes, and so does the zstd
// tool: a patch from the previous copy, and the whole file compressed.
TEST(EncodeFile, PatchesAndWholeCopiesRoundTripAndTheToolAgrees) {
  ScratchDir dir;
  const std::string game = Game(), next = NextGame(Game());
  WriteFile("old.dat", game);
  WriteFile("new.dat", next);
  std::string why;
  ASSERT_TRUE(EncodeFile("old.dat", "new.dat", "new.patch", 3, &why)) << why;
  ASSERT_TRUE(EncodeFile(nullptr, "new.dat", "new.zst", 3, &why)) << why;
  EXPECT_LT(ReadFile("new.patch").size(), next.size() / 100);
  EXPECT_LT(ReadFile("new.zst").size(), next.size() / 2);
  ASSERT_TRUE(DecodePatch("new.patch", "old.dat", "patched.dat", next.size(), &why)) << why;
  EXPECT_EQ(ReadFile("patched.dat"), next);
  ASSERT_TRUE(DecodeFile("new.zst", "whole.dat", next.size(), &why)) << why;
  EXPECT_EQ(ReadFile("whole.dat"), next);
  ASSERT_EQ(system("zstd -q -d --long=31 --patch-from=old.dat new.patch -o tool.dat"), 0);
  EXPECT_EQ(ReadFile("tool.dat"), next);
  EXPECT_FALSE(EncodeFile("missing.dat", "new.dat", "x.patch", 3, &why));
  EXPECT_EQ(why, "missing.dat cannot be read");
  EXPECT_FALSE(FileExists("x.patch"));
}

// Files whose window would pass the limit (zstd's 2 GiB, lowered here to
// 4 MiB against two 3 MiB files) get no patch, only their compressed copy.
TEST(EncodeFile, FilesPastTheWindowAreRefusedAPatchButNotACompressedCopy) {
  ScratchDir dir;
  const std::string game = Game(), next = NextGame(Game());
  WriteFile("old.dat", game);
  WriteFile("new.dat", next);
  std::string why;
  EXPECT_FALSE(EncodeFile("old.dat", "new.dat", "new.patch", 3, &why, 22));
  EXPECT_EQ(why, "a patch of files this large needs a window past 4194304 bytes");
  EXPECT_FALSE(FileExists("new.patch"));
  ASSERT_TRUE(EncodeFile(nullptr, "new.dat", "new.zst", 3, &why, 22)) << why;
  ASSERT_TRUE(DecodeFile("new.zst", "whole.dat", next.size(), &why)) << why;
  EXPECT_EQ(ReadFile("whole.dat"), next);
  ASSERT_TRUE(EncodeFile("old.dat", "new.dat", "new.patch", 3, &why, 23)) << why;
}

// A compressed copy past kCopyFrameBytes is frames of that much each, one
// after the other: the zstd tool and DecodeFile read them as one stream.
TEST(EncodeFile, ALargeCopyComesInFramesThatDecodeAsOneStream) {
  ScratchDir dir;
  std::string file(kCopyFrameBytes + 4096, 'z');
  for (size_t i = 0; i < file.size(); i += 4099) file[i] = static_cast<char>(i * 7);
  WriteFile("large.dat", file);
  std::string why;
  ASSERT_TRUE(EncodeFile(nullptr, "large.dat", "large.zst", 1, &why)) << why;
  const std::string copy = ReadFile("large.zst");
  const size_t first = ZSTD_findFrameCompressedSize(copy.data(), copy.size());
  ASSERT_FALSE(ZSTD_isError(first));
  EXPECT_LT(first, copy.size()) << "a second frame follows";
  EXPECT_EQ(ZSTD_getFrameContentSize(copy.data(), copy.size()), kCopyFrameBytes);
  ASSERT_TRUE(DecodeFile("large.zst", "whole.dat", file.size(), &why)) << why;
  EXPECT_TRUE(ReadFile("whole.dat") == file);
  ASSERT_EQ(system("zstd -q -d large.zst -o tool.dat"), 0);
  EXPECT_TRUE(ReadFile("tool.dat") == file);
}

TEST(DecodeFile, AWholeFrameDecodesToItsBytes) {
  ScratchDir dir;
  const std::string game = Game();
  WriteFile("game.zst", Compressed(game));
  ASSERT_EQ(symlink("elsewhere.dat", "game.dat.part"), 0);  // replaced, not written through
  std::string why;
  ASSERT_TRUE(DecodeFile("game.zst", "game.dat.part", game.size(), &why)) << why;
  EXPECT_EQ(ReadFile("game.dat.part"), game);
  EXPECT_FALSE(FileExists("elsewhere.dat"));
}

TEST(DecodeFile, RefusesAndLeavesNothing) {
  const std::string game = Game();
  const std::string frame = Compressed(game);
  struct Case {
    const char* name;
    std::string input;
    uint64_t maxBytes;
    const char* why;
  } cases[] = {
      {"PastItsBound", frame, game.size() - 1, "it decodes to more than"},
      {"CutShort", frame.substr(0, frame.size() - 10), game.size(), "the frame is cut short"},
      {"Empty", "", game.size(), "the frame is cut short"},
      {"NotZstd", std::string(4096, 'x'), game.size(), "not a zstd frame it can decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile("in.zst", c.input);
    std::string why;
    EXPECT_FALSE(DecodeFile("in.zst", "out.part", c.maxBytes, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(FileExists("out.part"));
  }
  ScratchDir dir;
  std::string why;
  EXPECT_FALSE(DecodeFile("missing.zst", "out.part", 10, &why));
  EXPECT_EQ(why, "missing.zst cannot be read");
}

}  // namespace
