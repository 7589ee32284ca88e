/*
 * Builds one record per photo, either planned (a probe of the header only) or done (from a batch
 * outcome), and sums the records into totals. It renders records and totals as the JSON report
 * text, and writes that text through CReplacingFile. RunJsonReport chains DoneRecords, RunTotals
 * and JsonReport. ReportClash plans the whole batch beforehand, to refuse a report path that is
 * also a photo, a copy or a thumbnail. Any text that may hold a file name goes through PutText or
 * PutTexts, so non-UTF-8 names survive in exact form.
 */
#include "job/json_report.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "codecs/format_table.h"
#include "job/copy_sizes.h"
#include "job/photo_probe.h"
#include "job/replacing_file.h"
#include "job/target_size.h"
#include "job/target_folders.h"

namespace {

// Fills the copy's and thumbnail's sizes from the photo's upright size.
void DeriveSizes(const BatchSettings& settings, PhotoRecord& record) {
  // The sized entries always match the task's count, so JsonReport's per-size loop finds one for
  // each. Their sizes stay 0, reported as null, when the photo's size is unknown.
  record.sized.resize(record.task.sized.size());
  if (record.width <= 0 || record.height <= 0) return;
  // The c-th copy settings pair with the c-th sized copy. Entries beyond the shorter of the two
  // lists keep size 0.
  const std::vector<BatchSettings> copies = CopySettingsOf(settings);
  for (size_t c = 0; c < record.sized.size() && c < copies.size(); ++c) {
    const PixelSize copy = TargetSize(copies[c], record.width, record.height);
    record.sized[c].width = copy.width;
    record.sized[c].height = copy.height;
  }
  // A kept copy also gets a size, so the report shows the size that copy has even though nothing
  // is written.
  if (!record.task.copy_path.empty() || !record.task.kept_copy.empty()) {
    const PixelSize copy = TargetSize(settings, record.width, record.height);
    record.copy_width = copy.width;
    record.copy_height = copy.height;
  }
  if (!record.task.thumb_path.empty() || !record.task.kept_thumb.empty()) {
    const PixelSize thumb = ThumbnailSize(record.width, record.height, settings.thumbSize);
    record.thumb_width = thumb.width;
    record.thumb_height = thumb.height;
  }
}

nlohmann::json PathOrNull(const std::string& path) { return path.empty() ? nlohmann::json() : nlohmann::json(path); }

// Sets object[key] to a text that may hold a file name: the name's bytes need not be
// UTF-8, which JSON text must be. The field keeps the text with U+FFFD for the bytes
// that are not UTF-8 (written so when the report is dumped), and key + "_bytes" beside
// it, only then, holds the exact bytes escaped (EscapedBytes). An empty text is null
// when empty_is_null.
void PutText(nlohmann::json& object, const std::string& key, const std::string& text, bool empty_is_null = false) {
  // For example, a name holding a Latin-1 byte is stored as text and dumped with U+FFFD, while key
  // + "_bytes" keeps its exact bytes.
  object[key] = empty_is_null ? PathOrNull(text) : nlohmann::json(text);
  if (!IsUtf8(text)) object[key + "_bytes"] = EscapedBytes(text);
}

// The same for a list of texts: key + "_bytes" holds every entry escaped, in order,
// when some entry is not UTF-8.
void PutTexts(nlohmann::json& object, const std::string& key, const std::vector<std::string>& texts) {
  object[key] = texts;
  // When all entries are UTF-8, no "_bytes" field is added. Otherwise every entry is escaped, so
  // the two lists line up by index.
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return IsUtf8(text); })) return;
  nlohmann::json& escaped = object[key + "_bytes"] = nlohmann::json::array();
  for (const std::string& text : texts) escaped.push_back(EscapedBytes(text));
}

nlohmann::json SizeOrNull(int64_t width, int64_t height) {
  // A non-positive side on either axis means the size is unknown; it gives null rather than a 0x0
  // object.
  if (width <= 0 || height <= 0) return nlohmann::json();
  return nlohmann::json{{"width", width}, {"height", height}};
}

// A file's identity on disk, when it exists.
struct FileId {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileId IdOf(const std::string& path) {
  struct stat info;
  // stat follows links, so a link and its target share an identity. A path that cannot be stat'ed
  // counts as not existing.
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino};
}

}  // namespace


PhotoRecord PlannedRecord(const BatchSettings& settings, const PhotoTask& task) {
  PhotoRecord record;
  record.task = task;
  record.status = "planned";
  // The header's size where the format says it plainly: nothing is decoded to plan.
  int32_t format = task.format;
  std::string reason;
  // The probe may write the format it finds into a local. The record keeps the task's own format.
  // DeriveSizes still runs after a failure and fills sizes only from a positive width and height.
  if (!ProbePhotoSize(task.source, &record.width, &record.height, &format, &reason)) {
    record.status = "failed";
    record.reason = "cannot read: " + reason;
  }
  DeriveSizes(settings, record);
  return record;
}

PhotoRecord DoneRecord(const BatchSettings& settings, const PhotoOutcome& outcome) {
  PhotoRecord record;
  record.task = outcome.task;
  record.copied = outcome.copied;
  record.thumbnailed = outcome.thumbnailed;
  record.reason = outcome.error;
  record.width = outcome.width;
  record.height = outcome.height;
  // Whether any output of this photo already existed and was kept rather than rewritten.
  bool kept = !outcome.task.kept_copy.empty() || !outcome.task.kept_thumb.empty();
  for (const PhotoTask::SizedCopy& copy : outcome.task.sized) kept = kept || !copy.kept.empty();
  // The order of these tests matters: an error always wins. Next, "skipped" means something was
  // kept while no copy and no thumbnail were written. Otherwise an unchanged outcome is "copied",
  // and any other is "written".
  if (!outcome.error.empty()) {
    record.status = "failed";
  } else if (kept && CopiesWritten(outcome) == 0 && !outcome.thumbnailed) {
    record.status = "skipped";
  } else if (outcome.unchanged) {
    record.status = "copied";
  } else {
    record.status = "written";
  }
  DeriveSizes(settings, record);
  record.fitted_copies = outcome.fitted_copies;
  record.fit_encodes = outcome.fit_encodes;
  // The written flags are taken for as many sizes as both lists hold.
  for (size_t c = 0; c < record.sized.size() && c < outcome.sized_copied.size(); ++c) {
    record.sized[c].written = outcome.sized_copied[c];
  }
  return record;
}

ReportTotals TotalsOf(const std::vector<PhotoRecord>& records) {
  ReportTotals totals;
  totals.photos = static_cast<int32_t>(records.size());
  for (const PhotoRecord& record : records) {
    totals.copies += record.copied ? 1 : 0;
    // Each written file counts once. A record with its single copy written and two of three sizes
    // written adds 3 to copies.
    for (const PhotoRecord::SizedCopy& copy : record.sized) totals.copies += copy.written ? 1 : 0;
    totals.thumbnails += record.thumbnailed ? 1 : 0;
    totals.skipped += record.status == "skipped" ? 1 : 0;
    // The "copied" status (own bytes as the copy) is counted as unchanged.
    totals.unchanged += record.status == "copied" ? 1 : 0;
    totals.failed += record.status == "failed" ? 1 : 0;
    totals.fitted_copies += record.fitted_copies;
    totals.fit_encodes += record.fit_encodes;
  }
  return totals;
}

std::string JsonReport(const BatchSettings& settings, bool dry_run, const std::vector<PhotoRecord>& records,
                       const BatchReport& unlisted, const ReportTotals& totals) {
  nlohmann::json photos = nlohmann::json::array();
  for (const PhotoRecord& record : records) {
    const PhotoTask& task = record.task;
    nlohmann::json photo = {
        {"format", FormatName(task.format)},
        {"copy_format", task.copy_path.empty() && task.kept_copy.empty() && task.sized.empty() ? nlohmann::json()
                                                                          : nlohmann::json(FormatName(task.copy_format))},
        {"size", SizeOrNull(record.width, record.height)},
        {"copy_size", SizeOrNull(record.copy_width, record.copy_height)},
        {"thumbnail_size", SizeOrNull(record.thumb_width, record.thumb_height)},
        {"status", record.status},
        {"copy_written", record.copied},
        {"thumbnail_written", record.thumbnailed},
        {"kept", nlohmann::json{{"copy", !task.kept_copy.empty()}, {"thumbnail", !task.kept_thumb.empty()}}},
    };
    PutText(photo, "source", task.source);
    PutText(photo, "relative", task.relative);
    // The path being written wins over a kept one. When both are empty, the field is null.
    PutText(photo, "copy", task.copy_path.empty() ? task.kept_copy : task.copy_path, true);
    PutText(photo, "thumbnail", task.thumb_path.empty() ? task.kept_thumb : task.thumb_path, true);
    PutText(photo, "reason", record.reason);
    PutTexts(photo, "notes", task.notes);
    // The per-photo encode count appears only when a byte limit is set.
    if (settings.maxBytes > 0) photo["encodes"] = record.fit_encodes;
    // Every copy of the photo, its one copy or one per size.
    nlohmann::json& copies = photo["copies"] = nlohmann::json::array();
    if (!task.copy_path.empty() || !task.kept_copy.empty()) {
      // A null size_name marks the single copy, which always comes first in "copies". The sized
      // copies follow in task order.
      nlohmann::json copy = {{"size_name", nullptr},
                             {"size", SizeOrNull(record.copy_width, record.copy_height)},
                             {"written", record.copied},
                             {"kept", !task.kept_copy.empty()}};
      PutText(copy, "path", task.copy_path.empty() ? task.kept_copy : task.copy_path);
      copies.push_back(std::move(copy));
    }
    for (size_t c = 0; c < task.sized.size() && c < record.sized.size(); ++c) {
      const PhotoTask::SizedCopy& sized = task.sized[c];
      nlohmann::json copy = {{"size_name", sized.size},
                             {"size", SizeOrNull(record.sized[c].width, record.sized[c].height)},
                             {"written", record.sized[c].written},
                             {"kept", !sized.kept.empty()}};
      PutText(copy, "path", sized.path.empty() ? sized.kept : sized.path);
      copies.push_back(std::move(copy));
    }
    photos.push_back(std::move(photo));
  }
  // The problem and passed-over counts come from the batch report, not from the records.
  nlohmann::json report = {
      {"dry_run", dry_run},
      {"shard", nlohmann::json{{"index", settings.shardIndex}, {"count", settings.shardCount}}},
      {"photos", std::move(photos)},
      {"totals",
       {{"photos", totals.photos},
        {"copies", totals.copies},
        {"thumbnails", totals.thumbnails},
        {"skipped", totals.skipped},
        {"failed", totals.failed},
        {"problems", unlisted.problems.size()},
        {"passed_over", unlisted.passed_over.size()},
        {"cancelled", totals.cancelled}}},
  };
  // Photos whose copy is their own bytes, where the option that makes them was given.
  if (settings.copyUnchanged) report["totals"]["copied"] = totals.unchanged;
  if (settings.maxBytes > 0) {
    // What fitting the copies into the limit cost: encodes per fitted copy and per photo.
    const auto per = [&](int64_t count) { return count > 0 ? static_cast<double>(totals.fit_encodes) / count : 0.0; };
    report["totals"]["max_bytes"] = {{"limit", settings.maxBytes},
                                     {"copies", totals.fitted_copies},
                                     {"encodes", totals.fit_encodes},
                                     {"encodes_per_copy", per(totals.fitted_copies)},
                                     {"encodes_per_photo", per(totals.photos)}};
  }
  PutText(report, "input", settings.inputDir);
  PutText(report, "output", settings.outputDir);
  PutText(report, "thumbnails", settings.thumbDir, true);
  PutTexts(report, "problems", unlisted.problems);
  nlohmann::json& passed_over = report["passed_over"] = nlohmann::json::array();
  for (const PassedOverFile& file : unlisted.passed_over) {
    nlohmann::json entry;
    PutText(entry, "source", file.path);
    PutText(entry, "relative", file.relative);
    PutText(entry, "reason", file.reason);
    entry["status"] = "passed over";
    // A negative format code means none was recognised, and is written as null.
    entry["format"] = file.format >= 0 ? nlohmann::json(FormatName(file.format)) : nlohmann::json();
    passed_over.push_back(std::move(entry));
  }
  // Bytes that are not UTF-8 (a file name in another encoding) are replaced rather than
  // ending the report; their exact values are in the "_bytes" fields.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::vector<PhotoRecord> DoneRecords(const BatchSettings& settings, const std::vector<PhotoOutcome>& outcomes) {
  std::vector<PhotoRecord> records;
  records.reserve(outcomes.size());
  for (const PhotoOutcome& outcome : outcomes) records.push_back(DoneRecord(settings, outcome));
  return records;
}

ReportTotals RunTotals(const std::vector<PhotoRecord>& records, const BatchReport& report) {
  ReportTotals totals = TotalsOf(records);
  // The photo count and the cancelled flag come from the batch report; the outcomes cannot
  // override them.
  totals.photos = report.photos;
  totals.cancelled = report.cancelled;
  return totals;
}

std::string RunJsonReport(const BatchSettings& settings, const std::vector<PhotoOutcome>& outcomes,
                          const BatchReport& report) {
  const std::vector<PhotoRecord> records = DoneRecords(settings, outcomes);
  return JsonReport(settings, false, records, report, RunTotals(records, report));
}

// Returns the empty string when there is no clash. A planning error also gives the empty string,
// so that error is left for the batch itself to report.
std::string ReportClash(const BatchSettings& settings, const std::string& report) {
  std::error_code error;
  if (std::filesystem::is_directory(report, error)) return "the report " + TerminalText(report) + " is a folder";
  BatchSettings whole = settings;
  // The batch is planned as a single shard, so targets belonging to every shard are checked, not
  // only this run's.
  whole.shardIndex = 1;
  whole.shardCount = 1;
  const BatchPlan plan = PlanBatch(whole);
  if (!plan.error.empty()) return {};
  const FileId report_id = IdOf(report);
  const std::string report_path = ResolvedPath(report);
  const std::filesystem::path report_name = std::filesystem::path(report_path).filename();
  // An existing report can only be a file that exists: its identity decides. A missing
  // one can only be a target not written yet: the resolved paths decide, and only
  // names ending like the report's need resolving.
  const auto same = [&](const std::string& path) {
    if (path.empty()) return false;
    if (report_id.exists) {
      const FileId id = IdOf(path);
      return id.exists && id.device == report_id.device && id.inode == report_id.inode;
    }
    // When the report does not exist yet, only targets with the same file name are resolved. For
    // example, for "out/r.json", only paths ending in "r.json" are compared against its resolved
    // path.
    return std::filesystem::path(path).filename() == report_name && !report_path.empty() &&
           ResolvedPath(path) == report_path;
  };
  // The first task with a matching path decides the message. Within a task, the source is tested
  // first, then the single copy, then each sized copy, then the thumbnail.
  for (const PhotoTask& task : plan.tasks) {
    std::string what;
    if (same(task.source)) {
      what = "the photo " + TerminalText(task.source);
    } else if (same(task.copy_path) || same(task.kept_copy)) {
      what = "the copy " + TerminalText(task.copy_path.empty() ? task.kept_copy : task.copy_path) + " of " +
             TerminalText(task.source);
    } else if (const auto sized = std::find_if(task.sized.begin(), task.sized.end(),
                                               [&](const PhotoTask::SizedCopy& c) { return same(c.path) || same(c.kept); });
               sized != task.sized.end()) {
      what = "the copy " + TerminalText(sized->path.empty() ? sized->kept : sized->path) + " of " +
             TerminalText(task.source);
    } else if (same(task.thumb_path) || same(task.kept_thumb)) {
      what = "the thumbnail " + TerminalText(task.thumb_path.empty() ? task.kept_thumb : task.thumb_path) + " of " +
             TerminalText(task.source);
    }
    if (!what.empty()) return "the report " + TerminalText(report) + " would replace " + what;
  }
  return {};
}

std::string WriteReportFile(const std::string& target, const std::string& json) {
  CReplacingFile file(target);
  if (file.file() != nullptr) std::fwrite(json.data(), 1, json.size(), file.file());
  // The report counts as written only when the file opened and Commit succeeded. Either failure
  // gives a message with the file's own error text.
  if (file.file() == nullptr || !file.Commit()) {
    return "cannot write the report " + TerminalText(target) + ": " + TerminalText(file.ErrorText());
  }
  return {};
}
