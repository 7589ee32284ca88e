// FolderWalker: one folder of a tree read from disk, with the names of its own files
// and a node for each of its sub-folders, and the file lists handed out from it.
// WalkFolderTree: the batch's walk of a tree through folder handles.
//
// A node owns its sub-folder nodes, so the whole tree goes with its root. A tree
// belongs to the thread that made it (the resize job's worker thread). WalkFolderTree
// keeps no state between calls and may run on any thread; the FolderTreeWalk it fills
// belongs to its caller.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FolderWalker {
 public:
  FolderWalker() = default;
  virtual ~FolderWalker() = default;
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // Reads the folder m_path and every folder below it into the tree, in the order the
  // system lists the entries. Earlier contents of the node are dropped first. A folder
  // that is missing or unreadable gives an empty node. Always true.
  bool Scan();

  // Reads only the folder's own entries: files (a link to a file counts as the file)
  // into m_fileNames and real sub-folders as unscanned nodes into m_subFolders. Links
  // to folders are neither listed nor followed, so nothing outside the folder is
  // touched and nothing can loop. Earlier contents are dropped first. False, with the
  // system's reason in *error when given, when the folder cannot be listed.
  bool ScanOwnEntries(std::string* error = nullptr);

  // Appends the full paths of this node's files that pass the filter (comma or line
  // separated tokens, any of which may occur in the name ignoring case; an empty
  // filter passes every file), then, when recursive, those of each sub-folder, depth
  // first.
  void CollectFiles(std::vector<std::string>& list, const std::string& filter, bool recursive) const;

  std::string m_path;  // full path of the folder, without a trailing '/' (except the root "/")
  std::string m_name;  // last component of m_path
  std::vector<std::unique_ptr<FolderWalker>> m_subFolders;  // in listing order; owned
  std::vector<std::string> m_fileNames;                      // names of the own files, in listing order

 private:
  struct Ancestor;
  bool ScanBelow(const Ancestor* ancestors);
  // The own entries: files and unscanned sub-folder nodes (links to folders among
  // them only when follow_folder_links).
  bool ReadEntries(bool follow_folder_links, std::string* error);
  void CollectWithTokens(std::vector<std::string>& list, const std::vector<std::string>& upper_tokens,
                         bool recursive) const;
};

// A folder's identity on disk, which no spelling, link or bind mount changes.
using FolderId = std::pair<dev_t, ino_t>;

// One file a walk met.
struct WalkedFile {
  std::string path;      // the walked folder's path as given, joined with `relative`
  std::string relative;  // its path below the walked folder
  // `path` is PATH_MAX bytes or longer: no reader can open it by its name.
  bool too_long = false;
};

// What WalkFolderTree is asked to do and what it found.
struct FolderTreeWalk {
  bool recursive = false;      // walk the sub-folders too
  std::set<FolderId> guarded;  // folders that must not lie inside the walked one
  // Found: the files (a link to a file counts as the file; pipes, sockets and devices
  // are not listed), in the order met.
  std::vector<WalkedFile> files;
  // Sub-folders that could not be read, each as "cannot read the folder PATH: REASON".
  std::vector<std::string> problems;
  // The path and identity of the first guarded folder met inside the walked one (it is
  // not entered and the walk goes on); the path is empty when none was.
  std::string guarded_met;
  FolderId guarded_met_id{};
};

// Walks the folder `root` (a link given as the root is followed) through folder handles
// (openat, fdopendir, fstatat), so a tree of any depth is walked whole, even where its
// paths grow past PATH_MAX: no path is handed to the system but the root's. Links to
// folders below the root are never followed, and a folder met twice (a bind mount of
// one of its ancestors) is entered once, so the walk cannot leave the tree nor loop. At
// most a fixed number of handles stays open however deep the tree. False, with the
// system's reason in *error, when the root itself cannot be read.
bool WalkFolderTree(const std::string& root, FolderTreeWalk& walk, std::string* error);
