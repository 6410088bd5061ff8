// Decoding a zstd frame from one file into another: whole, or refused with
// nothing left behind.
#include "delta/zstd_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <string>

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
