// patch.deltas on strings: its form, read strictly, and written back.
#include "delta/delta_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sixty-four lower-case hex digits, the length of a SHA-256 digest written in hex, so each serves
// as a blob or base hash.
const std::string kBlob(64, 'b');
const std::string kBase(64, 'a');

TEST(DeltaList, ReadsPatchesAndWholeCopiesAndWritesThemBack) {
  // Each line holds the kind, the blob hash, the blob size, the base hash or "-", then the path
  // running to the LF, spaces included. All three lines offer the same path.
  const std::string text = "patch " + kBlob + " 1234 " + kBase + " 1.0.0.8/map 01.ini\n" +
                           "whole " + std::string(64, 'c') + " 99 - 1.0.0.8/map 01.ini\n" +
                           "patch " + std::string(64, 'd') + " 7 " + std::string(64, 'e') +
                           " 1.0.0.8/map 01.ini\n";
  DeltaList list;
  // Starting at -1 shows that a successful parse sets bad to 0.
  int bad = -1;
  ASSERT_TRUE(ParseDeltaList(text, &list, &bad));
  EXPECT_EQ(bad, 0);
  // Offers of one path gather under it in file order, so offers[0] is the first patch and
  // offers[1] the whole copy.
  ASSERT_EQ(list.size(), 1u);
  const std::vector<DeltaEntry>& offers = list["1.0.0.8/map 01.ini"];
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_TRUE(offers[0].patch);
  EXPECT_EQ(offers[0].size, 1234u);
  EXPECT_FALSE(offers[1].patch);
  std::string written;
  for (const DeltaEntry& offer : offers) written += DeltaLine("1.0.0.8/map 01.ini", offer);
  // DeltaLine writes each offer back byte for byte, so the joined lines match the input exactly.
  EXPECT_EQ(written, text);
  EXPECT_EQ(BlobPathOf(offers[0].blob), "blobs/" + kBlob + ".zst");
  // The list still holds an entry here, so this also shows that parsing empty text leaves the list
  // empty.
  EXPECT_TRUE(ParseDeltaList("", &list, &bad));
  EXPECT_TRUE(list.empty());
}

TEST(DeltaList, RefusesAnythingOutOfForm) {
  const std::string whole = "whole " + kBlob + " 1 - 1.0.0.8/a.ini\n";
  struct Case {
    const char* what;
    std::string text;
    // One-based number of the first line refused; a duplicate offer is reported at its second
    // line.
    int badLine;
  } cases[] = {
      {"no final LF", "whole " + kBlob + " 1 - a", 1},
      {"another kind", "delta " + kBlob + " 1 - a\n", 1},
      {"a patch without its base", "patch " + kBlob + " 1 - a\n", 1},
      {"a whole copy with a base", "whole " + kBlob + " 1 " + kBase + " a\n", 1},
      {"upper-case hex", "whole " + std::string(64, 'B') + " 1 - a\n", 1},
      {"a leading zero", "whole " + kBlob + " 01 - a\n", 1},
      {"no path", "whole " + kBlob + " 1 - \n", 1},
      {"a step up", "whole " + kBlob + " 1 - 1.0.0.8/../a\n", 1},
      {"a backslash", "whole " + kBlob + " 1 - 1.0.0.8\\a\n", 1},
      {"CR LF", "whole " + kBlob + " 1 - a\r\n", 1},
      {"a whole copy twice", whole + whole, 2},
      {"one base's patch twice",
       "patch " + kBlob + " 1 " + kBase + " a\npatch " + kBase + " 2 " + kBase + " a\n", 2},
  };
  for (const Case& c : cases) {
    DeltaList list;
    int bad = 0;
    EXPECT_FALSE(ParseDeltaList(c.text, &list, &bad)) << c.what;
    EXPECT_EQ(bad, c.badLine) << c.what;
  }
}

}  // namespace
