/*
 * Tests two ways of listing a folder's files. FolderWalker's Scan builds a tree of file names and
 * sub-folder nodes, which CollectFiles flattens into full paths under a comma-separated filter.
 * ScanOwnEntries reads a single level. WalkFolderTree fills a FolderTreeWalk with relative paths,
 * the problems it met and any guarded folder it reached. The tests cover empty and missing
 * folders, order, filters, links, pipes, sockets, unreadable folders and trees deeper than
 * PATH_MAX.
 */
#include "job/folder_walker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "job/job_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The content is irrelevant; only the file's existence matters.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Scan is expected to succeed even for a missing folder, as the missing-folder test relies on. An
// empty list is the only sign.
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

// This first collect runs before own.jpg exists, so files only in sub-folders give nothing without
// recursion.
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

// "jpg-notes.txt" matching shows that tokens match anywhere in the name, and "b.PNG" matching
// "png" shows that case is ignored.
TEST(FolderWalker, FilterTokensMatchAnywhereIgnoringCase) {
  testsupport::TempDir dir;
  for (const char* name : {"a.jpg", "b.PNG", "jpg-notes.txt", "c.gif"}) Touch(dir.path() / name);
  EXPECT_EQ(Sorted(Collect(dir.str(), "JPG,png", false)),
            Sorted({dir.str("a.jpg"), dir.str("b.PNG"), dir.str("jpg-notes.txt")}));
}

// The loop link points back at the top folder, yet sub/a.jpg is listed once. So the link is not
// followed into a repeat.
TEST(FolderWalker, SymbolicLinkBackUpTheTreeEndsInAnEmptyNode) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  Touch(dir.path() / "sub" / "a.jpg");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
  const std::vector<std::string> all = Collect(dir.str(), "", true);
  EXPECT_EQ(all, std::vector<std::string>{dir.str("sub/a.jpg")});
}

// The pipe carries a photo name, so only its file type keeps it out.
TEST(FolderWalker, PipesAreNotListed) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.str("pipe.jpg").c_str(), 0600), 0);
  Touch(dir.path() / "a.jpg");
  EXPECT_EQ(Collect(dir.str(), "", false), std::vector<std::string>{dir.str("a.jpg")});
}

// link.jpg and root are links to folders: they appear neither as files nor as sub-folders.
// file-link.jpg, a link to a file, is kept.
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

  // Reusing the walker on a missing path fails with the system's message. It also clears the
  // previous file list rather than leaving it in place.
  walker.m_path = dir.str("missing");
  EXPECT_FALSE(walker.ScanOwnEntries(&error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_TRUE(walker.m_fileNames.empty());
}

// The second Scan must clear earlier results rather than add to them.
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

// ---- WalkFolderTree ----

// The relative paths a walk found, sorted, each with " (too long)" when its path has no
// name the system can open.
std::vector<std::string> Found(const FolderTreeWalk& walk) {
  // Sorting lets tests compare results without depending on walk order.
  std::vector<std::string> found;
  for (const WalkedFile& file : walk.files) found.push_back(file.relative + (file.too_long ? " (too long)" : ""));
  return Sorted(found);
}

// The first chain exceeds Linux's 4096-character PATH_MAX through name length: 119 folders of 41
// characters each before the deepest file. The second uses many one-letter levels.
TEST(WalkFolderTree, TreesDeeperThanThePathLimitAreWalkedWhole) {
  struct Case {
    const char* what;
    size_t levels;
    std::string name;
  };
  const std::vector<Case> cases = {
      // Paths pass PATH_MAX after about a hundred levels.
      {"long names", 120, std::string(40, 'n')},
      // Far more levels than handles a process may hold open: parents are found again
      // through "..".
      {"many levels", 2100, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    // levels - 1 and levels - 2 place a file at the very bottom and a sibling folder just above
    // it.
    const std::vector<size_t> files = {0, 1, 10, 63, 64, 65, 99, c.levels - 1};
    const std::vector<size_t> siblings = {2, 66, c.levels - 2};
    const std::vector<std::string> made = jobtest::MakeChain(dir.path(), c.levels, c.name, files, siblings);
    ASSERT_EQ(made.size(), files.size() + siblings.size());
    std::vector<std::string> expected;
    for (const std::string& relative : made) {
      // A path counts as too long once its absolute length, the folder plus "/" plus the relative
      // part, reaches PATH_MAX.
      const bool too_long = dir.str().size() + 1 + relative.size() >= PATH_MAX;
      expected.push_back(relative + (too_long ? " (too long)" : ""));
    }
    FolderTreeWalk walk;
    walk.recursive = true;
    std::string error;
    ASSERT_TRUE(WalkFolderTree(dir.str(), walk, &error)) << error;
    EXPECT_EQ(Found(walk), Sorted(expected));
    EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
    const size_t too_long = std::count_if(walk.files.begin(), walk.files.end(), [](const WalkedFile& f) { return f.too_long; });
    EXPECT_GE(too_long, 2u);  // the deepest file and its sibling
    // Even paths too long to open are reported as the full joined text.
    for (const WalkedFile& file : walk.files) EXPECT_EQ(file.path, dir.str() + "/" + file.relative);
    // std::filesystem cannot remove what lies past PATH_MAX; rm walks by handles.
    EXPECT_EQ(testsupport::RunCommand("rm -rf '" + dir.str() + "/" + c.name + "'"), 0);
  }
}

// Both modes list plain files, a dangling link and a link to a file. A dangling link is listed
// because its name is a link, not a folder.
TEST(WalkFolderTree, ListsFilesAndLinksToFilesNeverLinksToFoldersPipesOrSockets) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in / "sub" / "deeper");
  fs::create_directories(dir.path() / "elsewhere");
  Touch(in / "a.jpg");
  Touch(in / "sub" / "b.jpg");
  Touch(in / "sub" / "deeper" / "c.jpg");
  Touch(dir.path() / "elsewhere" / "far.jpg");
  fs::create_directory_symlink(dir.path() / "elsewhere", in / "away");
  fs::create_directory_symlink(in, in / "sub" / "loop");
  fs::create_symlink(dir.path() / "elsewhere" / "far.jpg", in / "file-link.jpg");
  fs::create_symlink(dir.path() / "nowhere.jpg", in / "dangling.jpg");
  ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
  // Binding leaves a socket file named like a photo after the socket is closed.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (in / "sock.jpg").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(sock);

  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "own entries");
    FolderTreeWalk walk;
    walk.recursive = recursive;
    std::string error;
    // The trailing slash must not leak into the relative paths.
    ASSERT_TRUE(WalkFolderTree(in.string() + "/", walk, &error)) << error;
    std::vector<std::string> expected = {"a.jpg", "dangling.jpg", "file-link.jpg"};
    if (recursive) expected.insert(expected.end(), {"sub/b.jpg", "sub/deeper/c.jpg"});
    EXPECT_EQ(Found(walk), Sorted(expected));
    EXPECT_TRUE(walk.problems.empty());
  }
  FolderTreeWalk walk;
  std::string error;
  // The error holds the bare system message, without the path.
  EXPECT_FALSE(WalkFolderTree(dir.str("missing"), walk, &error));
  EXPECT_EQ(error, "No such file or directory");
}

// The guarded folder is matched by device and inode, so any spelling of it is caught. Its path is
// recorded in guarded_met and nothing inside it is listed; a null error pointer is accepted.
TEST(WalkFolderTree, AGuardedFolderIsNotEnteredAndNamed) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in" / "out");
  Touch(dir.path() / "in" / "out" / "a.jpg");
  struct stat info {};
  ASSERT_EQ(::stat(dir.str("in/out").c_str(), &info), 0);
  FolderTreeWalk walk;
  walk.recursive = true;
  walk.guarded.insert({info.st_dev, info.st_ino});
  ASSERT_TRUE(WalkFolderTree(dir.str("in"), walk, nullptr));
  EXPECT_TRUE(walk.files.empty());
  EXPECT_EQ(walk.guarded_met, dir.str("in/out"));
}

// The walk still succeeds: the unreadable folder becomes one problem naming its path and the
// system's reason, and its siblings are listed.
TEST(WalkFolderTree, AFolderThatCannotBeReadIsAProblemAndTheRestIsWalked) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in" / "locked");
  Touch(dir.path() / "in" / "a.jpg");
  Touch(dir.path() / "in" / "locked" / "b.jpg");
  fs::permissions(dir.path() / "in" / "locked", fs::perms::none);
  FolderTreeWalk walk;
  walk.recursive = true;
  ASSERT_TRUE(WalkFolderTree(dir.str("in"), walk, nullptr));
  // Permissions are restored before any check so the temporary folder can be removed whatever the
  // results.
  fs::permissions(dir.path() / "in" / "locked", fs::perms::owner_all);
  EXPECT_EQ(Found(walk), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(walk.problems, std::vector<std::string>{"cannot read the folder " + dir.str("in/locked") + ": Permission denied"});
}

}  // namespace
