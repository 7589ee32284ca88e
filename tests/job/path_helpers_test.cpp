/*
 * Table-driven tests pin the path and text helpers' edge cases: comparing strings whole or as
 * substrings, trimming, adding a separator, joining a folder, name and extension, cutting at a
 * marker, splitting at the last slash, and splitting text by a numbered separator mode. PathsEqual
 * and JoinPath return their result, while the other helpers edit the string they are given.
 */
#include "job/path_helpers.h"

#include <gtest/gtest.h>

namespace {

// With contains set, b need only occur inside a, so an empty b matches any string, as "abc"
// against "" shows.
TEST(PathsEqual, WholeStringsAndContains) {
  struct Case {
    const char* a;
    const char* b;
    bool ignore_case;
    bool contains;
    bool expected;
  };
  const Case cases[] = {
      {"/photos", "/PHOTOS", true, false, true},
      {"/photos", "/PHOTOS", false, false, false},
      {"/photos", "/photos/", true, false, false},  // no normalisation
      {"/photos/2003", "photos", true, true, true},
      {"/Photos/2003", "photos", false, true, false},
      {"/Photos/2003", "Photos", false, true, true},
      {"", "", true, false, true},
      {"abc", "", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathsEqual(c.a, c.b, c.ignore_case, c.contains), c.expected) << c.a << " | " << c.b;
  }
}

TEST(Trim, RemovesEveryKindOfWhiteSpaceAtBothEnds) {
  std::string text = " \t\r\n\v\fa b\t \n";
  Trim(text);
  EXPECT_EQ(text, "a b");
  std::string blank = " \t ";
  Trim(blank);
  EXPECT_EQ(blank, "");
}

TEST(EnsureTrailingSeparator, AddsOnlyWhereMissing) {
  // Only '/' counts as a separator: "a\\" still gains a slash, and an empty string stays empty
  // instead of becoming "/".
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"/", "/"}, {"a", "a/"}, {"/a/", "/a/"}, {"a\\", "a\\/"}};
  for (const auto& [in, out] : cases) {
    std::string s = in;
    EnsureTrailingSeparator(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(JoinPath, FolderNameAndExtension) {
  struct Case {
    const char* folder;
    const char* name;
    const char* extension;
    const char* expected;
  };
  // The extension is added only when the name has no dot, with or without its own leading dot, and
  // a "/" folder gives "/thumbs", not "//thumbs".
  const Case cases[] = {
      {"/pics", "a.jpg", "", "/pics/a.jpg"},     {"/pics/", "IMG", "bmp", "/pics/IMG.bmp"},
      {"/pics", "IMG", ".bmp", "/pics/IMG.bmp"}, {"/pics", "a.b", "bmp", "/pics/a.b"},
      {"", "out", "", "out"},                    {"/", "thumbs", "", "/thumbs"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name, c.extension), c.expected) << c.folder << c.name;
}

TEST(CutAtFirst, KeepsThePartBeforeTheFirstMarker) {
  std::string a = "IMG.0001.jpg";
  CutAtFirst(a, ".");
  EXPECT_EQ(a, "IMG");
  std::string b = "README";
  CutAtFirst(b, ".");
  EXPECT_EQ(b, "README");
  // A marker at position 0 leaves an empty string.
  std::string c = ".hidden.jpg";
  CutAtFirst(c, ".");
  EXPECT_EQ(c, "");
}

TEST(FolderAndFileNamePart, SplitAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // A path with no slash is returned whole by both helpers.
  const Case cases[] = {
      {"/pics/a.jpg", "/pics", "a.jpg"},
      {"/a.jpg", "/", "a.jpg"},  // a name in the root lies in "/"
      {"/pics/", "/pics", ""},
      {"pics/sub\\a.jpg", "pics", "sub\\a.jpg"},  // a backslash is part of a name here
      {"a.jpg", "a.jpg", "a.jpg"},
  };
  for (const Case& c : cases) {
    std::string folder = c.path;
    FolderPart(folder);
    EXPECT_EQ(folder, c.folder) << c.path;
    std::string name = c.path;
    FileNamePart(name);
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(SplitTokens, SeparatorSetsByMode) {
  struct Case {
    const char* text;
    unsigned mode;
    std::vector<std::string> expected;
  };
  // In these cases mode 0 splits on space, tab and comma, 1 on tab, 2 on comma, 3 on newline, 4 on
  // '|', 5 on '~', and 9 on none of them; empty tokens are dropped.
  const Case cases[] = {
      {",,a,,b,", 2, {"a", "b"}},
      {"jpg, png", 2, {"jpg", " png"}},  // tokens are not trimmed
      {"a b\tc,d", 0, {"a", "b", "c", "d"}},
      {"a b\tc", 1, {"a b", "c"}},
      {"a,b\nc", 3, {"a,b", "c"}},
      {"a|b~c", 4, {"a", "b~c"}},
      {"a|b~c", 5, {"a|b", "c"}},
      {"a,b\nc", 9, {"a,b\nc"}},
      {"", 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    SplitTokens(c.text, tokens, c.mode);
    EXPECT_EQ(tokens, c.expected) << c.text << " mode " << c.mode;
  }
}

}  // namespace
