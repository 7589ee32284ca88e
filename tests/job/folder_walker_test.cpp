#include "job/folder_walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Collect(const std::string& folder, const std::string& filter, bool recursive) {
  FolderWalker walker;
  walker.m_path = folder;
  EXPECT_TRUE(walker.Scan());
  std::vector<std::string> list;
  walker.CollectFiles(list, filter, recursive);
  return list;
}

TEST(FolderWalker, EmptyAndMissingFoldersGiveNothing) {
  testsupport::TempDir dir;
  EXPECT_TRUE(Collect(dir.str(), "", true).empty());
  EXPECT_TRUE(Collect(dir.str("missing"), "", true).empty());
}

TEST(FolderWalker, OwnFilesOnlyUnlessRecursiveThenDepthFirst) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "sub" / "deeper");
  Touch(dir.path() / "sub" / "s.jpg");
  Touch(dir.path() / "sub" / "deeper" / "d.jpg");
  EXPECT_TRUE(Collect(dir.str(), "", false).empty());

  Touch(dir.path() / "own.jpg");
  const std::vector<std::string> all = Collect(dir.str(), "", true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], dir.str("own.jpg"));  // a folder's own files come before its sub-folders'
  EXPECT_EQ(all[1], dir.str("sub/s.jpg"));
  EXPECT_EQ(all[2], dir.str("sub/deeper/d.jpg"));
}

TEST(FolderWalker, HiddenFilesAndNamesWithoutExtensionAreListed) {
  testsupport::TempDir dir;
  Touch(dir.path() / ".hidden.jpg");
  Touch(dir.path() / "README");
  EXPECT_EQ(Sorted(Collect(dir.str(), "", false)), Sorted({dir.str(".hidden.jpg"), dir.str("README")}));
}

TEST(FolderWalker, FilterTokensMatchAnywhereIgnoringCase) {
  testsupport::TempDir dir;
  for (const char* name : {"a.jpg", "b.PNG", "jpg-notes.txt", "c.gif"}) Touch(dir.path() / name);
  EXPECT_EQ(Sorted(Collect(dir.str(), "JPG,png", false)),
            Sorted({dir.str("a.jpg"), dir.str("b.PNG"), dir.str("jpg-notes.txt")}));
}

TEST(FolderWalker, SymbolicLinkBackUpTheTreeEndsInAnEmptyNode) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  Touch(dir.path() / "sub" / "a.jpg");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
  const std::vector<std::string> all = Collect(dir.str(), "", true);
  EXPECT_EQ(all, std::vector<std::string>{dir.str("sub/a.jpg")});
}

TEST(FolderWalker, PipesAreNotListed) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.str("pipe.jpg").c_str(), 0600), 0);
  Touch(dir.path() / "a.jpg");
  EXPECT_EQ(Collect(dir.str(), "", false), std::vector<std::string>{dir.str("a.jpg")});
}

TEST(FolderWalker, OwnEntriesNeitherDescendNorFollowLinksToFolders) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in" / "sub");
  fs::create_directories(dir.path() / "elsewhere");
  Touch(dir.path() / "in" / "a.jpg");
  Touch(dir.path() / "in" / "sub" / "deep.jpg");
  Touch(dir.path() / "elsewhere" / "far.jpg");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "in" / "link.jpg");
  fs::create_directory_symlink("/", dir.path() / "in" / "root");
  fs::create_symlink(dir.path() / "elsewhere" / "far.jpg", dir.path() / "in" / "file-link.jpg");

  FolderWalker walker;
  walker.m_path = dir.str("in");
  std::string error;
  ASSERT_TRUE(walker.ScanOwnEntries(&error)) << error;
  EXPECT_EQ(Sorted(walker.m_fileNames), Sorted({"a.jpg", "file-link.jpg"}));
  ASSERT_EQ(walker.m_subFolders.size(), 1u);  // the real sub-folder, not yet read
  EXPECT_EQ(walker.m_subFolders[0]->m_path, dir.str("in/sub"));
  EXPECT_EQ(walker.m_subFolders[0]->m_name, "sub");
  EXPECT_TRUE(walker.m_subFolders[0]->m_fileNames.empty());

  walker.m_path = dir.str("missing");
  EXPECT_FALSE(walker.ScanOwnEntries(&error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_TRUE(walker.m_fileNames.empty());
}

TEST(FolderWalker, ScanAgainStartsAfresh) {
  testsupport::TempDir dir;
  Touch(dir.path() / "a.jpg");
  fs::create_directory(dir.path() / "sub");
  FolderWalker walker;
  walker.m_path = dir.str();
  walker.Scan();
  fs::remove(dir.path() / "a.jpg");
  fs::remove(dir.path() / "sub");
  walker.Scan();
  EXPECT_TRUE(walker.m_fileNames.empty());
  EXPECT_TRUE(walker.m_subFolders.empty());
}

}  // namespace
