// CReplacingFile: writes a file under a temporary name beside its target and renames
// it into place only when the writer says it succeeded, so a failed or interrupted
// write never leaves a truncated file under the target's name (an existing file there
// stays as it was until the new one is complete).
//
// One object serves one write on one thread. Temporary names are hidden
// (".velmarin-<process>-<n>.tmp") and unique within the process.
#pragma once

#include <cstdio>
#include <string>

class CReplacingFile {
 public:
  // Creates the temporary file in the target's folder; file() is null when that fails
  // (error() tells why).
  explicit CReplacingFile(const std::string& target);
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
  FILE* file_ = nullptr;
  int error_ = 0;
  const char* failed_step_ = nullptr;
};
