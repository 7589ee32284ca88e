#include "job/folder_walker.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "job/path_helpers.h"

namespace fs = std::filesystem;

// The folders on the way down from the scan's root, so that a symbolic link pointing
// back up the tree becomes an empty node instead of an endless descent.
struct FolderWalker::Ancestor {
  dev_t device;
  ino_t inode;
  const Ancestor* parent;
};

namespace {

// Pipes, sockets and devices are not files a photo could lie in: opening a pipe named
// like a photo would block the batch for good.
bool IsListableFile(const fs::file_status& status) {
  return !(fs::is_fifo(status) || fs::is_socket(status) || fs::is_block_file(status) ||
           fs::is_character_file(status));
}

}  // namespace

bool FolderWalker::Scan() { return ScanBelow(nullptr); }

bool FolderWalker::ScanBelow(const Ancestor* ancestors) {
  m_subFolders.clear();
  m_fileNames.clear();

  struct stat own {};
  if (::stat(m_path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return true;
  for (const Ancestor* a = ancestors; a != nullptr; a = a->parent) {
    if (a->device == own.st_dev && a->inode == own.st_ino) return true;
  }
  const Ancestor self{own.st_dev, own.st_ino, ancestors};
  ReadEntries(true, nullptr);
  for (const auto& node : m_subFolders) node->ScanBelow(&self);
  return true;
}

bool FolderWalker::ScanOwnEntries(std::string* error) { return ReadEntries(false, error); }

bool FolderWalker::ReadEntries(bool follow_folder_links, std::string* error) {
  m_subFolders.clear();
  m_fileNames.clear();
  std::error_code ec;
  fs::directory_iterator it(fs::path(m_path), ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code status_ec;
    const fs::file_status status = it->status(status_ec);  // follows a link
    if (fs::is_directory(status)) {
      if (follow_folder_links || fs::is_directory(it->symlink_status(status_ec))) {
        auto node = std::make_unique<FolderWalker>();
        node->m_path = JoinPath(m_path, name, "");
        node->m_name = name;
        m_subFolders.push_back(std::move(node));
      }
      continue;
    }
    if (IsListableFile(status)) m_fileNames.push_back(name);
  }
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return false;
  }
  return true;
}

void FolderWalker::CollectFiles(std::vector<std::string>& list, const std::string& filter,
                                bool recursive) const {
  std::vector<std::string> tokens;
  SplitTokens(filter, tokens, 2);
  for (std::string& token : tokens) token = UpperAscii(std::move(token));
  CollectWithTokens(list, tokens, recursive);
}

void FolderWalker::CollectWithTokens(std::vector<std::string>& list, const std::vector<std::string>& upper_tokens,
                                     bool recursive) const {
  for (const std::string& name : m_fileNames) {
    bool keep = upper_tokens.empty();
    if (!keep) {
      const std::string upper = UpperAscii(name);
      keep = std::any_of(upper_tokens.begin(), upper_tokens.end(),
                         [&](const std::string& token) { return upper.find(token) != std::string::npos; });
    }
    if (keep) list.push_back(JoinPath(m_path, name, ""));
  }
  if (!recursive) return;
  for (const auto& node : m_subFolders) node->CollectWithTokens(list, upper_tokens, true);
}
