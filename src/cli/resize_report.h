// What `velmarin-cli resize` tells about each photo: the lines of a dry run and the
// JSON report (--json), built from the plan's tasks and the job's outcomes.
//
// Plain functions over values; they run on the main thread after the job's signals
// have been gathered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/batch_job.h"
#include "job/batch_plan.h"
#include "job/batch_report.h"
#include "job/batch_settings.h"

// One photo as reported.
struct PhotoRecord {
  PhotoTask task;
  std::string status;  // "written", "skipped" (only kept targets), "failed" or "planned"
  std::string reason;  // why it failed; empty otherwise
  bool copied = false;
  bool thumbnailed = false;
  int64_t width = 0;   // the upright photo's size; 0 when it is not known
  int64_t height = 0;
  int64_t copy_width = 0;  // the copy's size; 0 without a copy or a known size
  int64_t copy_height = 0;
  int64_t thumb_width = 0;  // the thumbnail's size; 0 without a thumbnail or a known size
  int64_t thumb_height = 0;
  // With several copy sizes: each of task.sized's copies, in the same order.
  struct SizedCopy {
    int64_t width = 0;  // 0 when the photo's size is not known
    int64_t height = 0;
    bool written = false;
  };
  std::vector<SizedCopy> sized;
  int32_t fitted_copies = 0;  // --max-bytes: copies fitted and the encodes spent
  int32_t fit_encodes = 0;
};

// A planned photo (dry run): its size is read (the JPEG head, else a decode), the
// copy's and thumbnail's sizes follow from the settings. Status "planned", or
// "failed" with the reason when the photo cannot be read.
PhotoRecord PlannedRecord(const BatchSettings& settings, const PhotoTask& task);

// A photo the job reported.
PhotoRecord DoneRecord(const BatchSettings& settings, const PhotoOutcome& outcome);

// The dry run's lines for one photo: its copy and thumbnail with their sizes, the
// targets kept and the notes, each ending in a line feed.
std::string DryRunLines(const PhotoRecord& record);

struct ReportTotals {
  int32_t photos = 0;
  int32_t copies = 0;
  int32_t thumbnails = 0;
  int32_t skipped = 0;  // photos whose targets all existed and were kept
  int32_t failed = 0;
  int32_t fitted_copies = 0;  // --max-bytes: copies fitted into the limit
  int64_t fit_encodes = 0;    // ... and the encodes that took
  bool cancelled = false;
};

ReportTotals TotalsOf(const std::vector<PhotoRecord>& records);

// The report: the run's folders, one object per photo (source, relative, copy,
// thumbnail, sizes, status, reason, notes, kept), the problems of the plan and the
// files it passed over (source, relative, reason), both taken from `unlisted`, and the
// totals. Pretty-printed, ending in a line feed. A text that is not UTF-8 (a file name
// in another encoding) is written with U+FFFD in its place and, beside it, a field of
// the same name with "_bytes" added that holds its exact bytes (EscapedBytes).
std::string JsonReport(const BatchSettings& settings, bool dry_run, const std::vector<PhotoRecord>& records,
                       const BatchReport& unlisted, const ReportTotals& totals);
