// FolderWalker: one folder of a tree read from disk, with the names of its own files
// and a node for each of its sub-folders, and the file lists handed out from it.
//
// A node owns its sub-folder nodes, so the whole tree goes with its root. A tree
// belongs to the thread that made it (the resize job's worker thread).
#pragma once

#include <memory>
#include <string>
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
