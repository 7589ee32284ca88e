// CReplacingFile: writes a file under a temporary name beside its target and renames
// it into place only when the writer says it succeeded, so a failed or interrupted
// write never leaves a truncated file under the target's name (an existing file there
// stays as it was until the new one is complete).
//
// One object serves one write on one thread. Temporary names are hidden
// (".velmarin-<process id>-<n>-<host>.tmp"), unique within the process, and private
// (0600) until the rename, so nobody reads a half-written copy of a private photo.
// While a temporary file is being written its writer holds a lock on it (flock), and
// only that lock tells a later run that the file is still alive: a process id says
// nothing across PID namespaces (containers) or machines sharing a folder (the shards
// of one batch), so the id and host in the name are for people reading the folder.
//
// Durability: the data is flushed to the disk (fdatasync) before the rename, so after a
// crash the target holds either its old bytes or the whole new file; the folders that
// received files are flushed once by SyncCommittedFolders, at the end of a batch.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// The permission bits a new file is given before the umask: read and write for all.
constexpr unsigned kNewFileMode = 0666;

// The process's umask, read without changing it (so without disturbing other threads).
unsigned ProcessUmask();

// Removes the temporary files of our own pattern in folder that no live writer holds (a
// run killed before it could clean up): a file whose lock can be taken is abandoned.
// Files this process writes and every other name are left alone. Returns how many
// were removed.
int RemoveStaleTemporaries(const std::string& folder);

// Flushes the folders that received a committed file since the last call (each once),
// so the new names survive a crash too. Returns false, with the first failure's reason
// in *error when given, when a folder could not be flushed. Any thread.
bool SyncCommittedFolders(std::string* error = nullptr);

// False when VELMARIN_NO_FSYNC is set in the environment: files and folders are then
// not flushed. Only for measuring what flushing costs (bench/); never for real batches.
bool FlushingToDisk();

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
  // The access and modification times (futimens order) the file gets at Commit, after
  // its last byte is written and before its rename, so it shows under its name with them.
  // A file system that refuses them (some network and foreign file systems do) does not
  // fail the write: the file keeps the times it has, and times_refused() says why.
  void SetTimes(const struct timespec times[2]);
  // The errno of a refused SetTimes, 0 when the times were set or none were asked for.
  int times_refused() const { return times_refused_; }
  // Flushes the temporary file to the disk, closes it and renames it to the target.
  // False (and the temporary removed) when any step fails.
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
  bool set_times_ = false;
  int times_refused_ = 0;
  struct timespec times_[2] = {};
};
