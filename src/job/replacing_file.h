// CReplacingFile: writes a file under a temporary name beside its target and renames
// it into place only when the writer says it succeeded, so a failed or interrupted
// write never leaves a truncated file under the target's name (an existing file there
// stays as it was until the new one is complete).
//
// One object serves one write on one thread. Temporary names are hidden
// (".velmarin-<process id>-<n>-<host>.tmp"), unique within the process, and private
// (0600) until the rename, so nobody reads a half-written copy of a private photo. The
// process id in the name lets a later run tell a temporary file left by a killed run
// from one that is still being written; the host name keeps runs on other machines
// writing into the same shared folder (the shards of one batch) out of that judgement.
#pragma once

#include <cstdio>
#include <string>

// The permission bits a new file is given before the umask: read and write for all.
constexpr unsigned kNewFileMode = 0666;

// The process's umask, read without changing it (so without disturbing other threads).
unsigned ProcessUmask();

// Removes the temporary files of our own pattern in folder whose process is gone (a run
// killed before it could clean up). Files of a running process, including this one,
// files of another host (whose processes cannot be seen from here; a name without a
// host counts as this host's) and every other name are left alone. Returns how many
// were removed.
int RemoveStaleTemporaries(const std::string& folder);

class CReplacingFile {
 public:
  // Creates the temporary file in the target's folder; file() is null when that fails
  // (error() tells why). The target gets the permission bits `mode` less the umask.
  explicit CReplacingFile(const std::string& target, unsigned mode = kNewFileMode);
  // Removes the temporary file when Commit was not reached or failed.
  ~CReplacingFile();
  CReplacingFile(const CReplacingFile&) = delete;
  CReplacingFile& operator=(const CReplacingFile&) = delete;

  FILE* file() const { return file_; }
  // Flushes and closes the temporary file and renames it to the target. False (and
  // the temporary removed) when any step fails.
  bool Commit();
  // The errno of the failed step, 0 when none failed.
  int error() const { return error_; }
  // A short text for the failed step, e.g. "cannot create a file in out: No such file or directory".
  std::string ErrorText() const;

 private:
  std::string target_;
  std::string temp_;
  unsigned mode_ = kNewFileMode;
  FILE* file_ = nullptr;
  int error_ = 0;
  const char* failed_step_ = nullptr;
};
