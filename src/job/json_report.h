// The report of a batch (`velmarin-cli resize --json FILE`, the window's "Save report..."):
// one record per photo, built from the plan's tasks (a dry run) or the job's outcomes,
// the totals, the JSON text, and where it may be written. Both front ends build and
// write it here, so their reports of one batch are the same bytes.
//
// Plain functions over values; any thread (the front ends call them once the job's
// signals have been gathered). ReportClash plans the batch again and reads the disk.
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
  // "written", "copied" (the copy is the photo's own bytes, --copy-unchanged), "skipped"
  // (only kept targets), "failed" or "planned"
  std::string status;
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

struct ReportTotals {
  int32_t photos = 0;
  int32_t copies = 0;
  int32_t thumbnails = 0;
  int32_t skipped = 0;  // photos whose targets all existed and were kept
  int32_t unchanged = 0;  // photos whose copy is their own bytes (status "copied")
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

// The records of a run, one per outcome in the order reported.
std::vector<PhotoRecord> DoneRecords(const BatchSettings& settings, const std::vector<PhotoOutcome>& outcomes);
// The totals of a run: the records' counts, with the photos the batch set out to
// process and whether it was cancelled taken from its report.
ReportTotals RunTotals(const std::vector<PhotoRecord>& records, const BatchReport& report);
// The report of a run that has ended: JsonReport over its outcomes and its report.
std::string RunJsonReport(const BatchSettings& settings, const std::vector<PhotoOutcome>& outcomes,
                          const BatchReport& report);

// Why the report may not be written to the file `report`: it is a folder, or it is a
// photo of the batch or one of the copies and thumbnails the batch plans (those of
// every shard, which write into the same folders), so the report would replace it or be
// replaced by it. Compared as the paths resolve on disk and, where both files exist, by
// device and inode, so no spelling, link or second name gets past. Empty when the path
// is free or the batch cannot be planned (the batch itself then says why).
std::string ReportClash(const BatchSettings& settings, const std::string& report);

// Writes the report to the file `target` under a private temporary name beside it,
// renamed over it when complete, as the copies are: a report that cannot be written
// whole leaves the file that was there as it was. Empty on success, else "cannot write
// the report TARGET: REASON" (TerminalText).
std::string WriteReportFile(const std::string& target, const std::string& json);
