// What one batch did, gathered from the job's signals for the front ends' summaries:
// the photo count, the copies and thumbnails written, every failed photo with its
// reason, what the plan could not take, the files it passed over (sidecars that only
// look like photos), the notes on photos that went through (a
// target renamed, a hidden photo without thumbnail), and whether the batch was
// cancelled or could not run at all.
//
// The texts made here are shown on terminals and in the window, and file names are
// whatever bytes the file system holds: every name and reason goes through
// TerminalText, so no name can move the cursor, change colours or forge a line.
//
// CReportingOwner is an IJobOwner that records the signals; the front ends derive from
// it and answer OnJobFinished. The signals arrive on the job's thread and are recorded
// under a lock, so Report() may be called from any thread at any time. The free
// functions are plain and may run on any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "job/batch_job.h"

struct BatchReport {
  int32_t photos = 0;      // photos the batch set out to process
  int32_t done = 0;        // photos reported so far
  int32_t copies = 0;      // copies written
  int32_t thumbnails = 0;  // thumbnails written
  int32_t fitted_copies = 0;  // --max-bytes: copies fitted into the limit
  int64_t fit_encodes = 0;    // ... and the encodes that took
  std::vector<PhotoOutcome> failures;  // in the order reported
  std::vector<std::string> problems;   // what the plan could not take, each with its reason
  std::vector<PassedOverFile> passed_over;  // files that only look like photos; never failures
  std::vector<std::string> notes;      // "PATH: NOTE", in the order reported; never failures
  bool cancelled = false;  // a stop request ended the batch early
  std::string error;       // the batch could not run: why (empty when it ran)
};

// "N photos found, C copies written, T thumbnails written, F failed", where F counts
// the failed photos and the files the plan could not take (one "failed:" line each),
// then ", P passed over" when the plan passed over some files.
// A count of one names one thing ("1 photo found", "1 copy written").
std::string SummaryText(const BatchReport& report);
// ", N passed over" when files were passed over, with the kinds of the photos among them
// and the option that takes them: ", 3 passed over (2 HEIF, 1 WebP: add --all-formats)";
// empty when none were.
std::string PassedOverText(const std::vector<PassedOverFile>& files);
// "1 photo" or "N photos": the count, a space and the noun for that count.
std::string CountText(int64_t count, std::string_view one, std::string_view many);
// One "failed: PATH: REASON" line per failed photo, then one "failed: PROBLEM" per file
// the plan could not take, one "passed over: PATH: REASON" per file passed over, then
// one "note: PATH: NOTE" per note; each ends in a line feed, and what follows the
// prefix is TerminalText.
std::string ReportLines(const BatchReport& report);
// True when some photo failed or some file could not be taken (notes and files passed
// over do not count).
bool HasFailures(const BatchReport& report);

// True when text is well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);
// text as it may be shown: a backslash becomes "\\"; line feed, tab, carriage return
// and escape become "\n", "\t", "\r" and "\e"; the other control bytes (below 0x20,
// 0x7f), the C1 controls U+0080..U+009F and every byte that is not part of a UTF-8
// character become "\xNN" (two lower-case hex digits per byte). The rest, UTF-8
// included, is kept. The result is UTF-8 without control characters, and the original
// bytes can be read back from it.
std::string TerminalText(std::string_view text);
// The exact bytes of a text that may not be UTF-8, as UTF-8 text (for a JSON field):
// a backslash becomes "\\" and every byte that is not part of a UTF-8 character
// "\xNN"; everything else is kept. Reading "\\" as one backslash and "\xNN" as the
// byte NN gives back the text.
std::string EscapedBytes(std::string_view text);

class CReportingOwner : public IJobOwner {
 public:
  void OnJobStarted(int32_t listed_files, int32_t photos) override;
  void OnJobProblems(const std::vector<std::string>& problems) override;
  void OnJobPassedOver(const std::vector<PassedOverFile>& files) override;
  void OnPhotoDone(const PhotoOutcome& outcome) override;
  void OnJobError(const std::string& reason) override;
  void OnJobCancelled(int32_t done, int32_t photos) override;

  BatchReport Report() const;
  // Forgets the last batch; call before starting the next.
  void ClearReport();

 private:
  mutable std::mutex report_mutex_;
  BatchReport report_;
};
