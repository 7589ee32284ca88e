#include "cli/resize_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "codecs/format_table.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/batch_report.h"
#include "job/copy_sizes.h"
#include "job/photo_probe.h"
#include "job/target_size.h"

namespace {

// Fills the copy's and thumbnail's sizes from the photo's upright size.
void DeriveSizes(const BatchSettings& settings, PhotoRecord& record) {
  record.sized.resize(record.task.sized.size());
  if (record.width <= 0 || record.height <= 0) return;
  const std::vector<BatchSettings> copies = CopySettingsOf(settings);
  for (size_t c = 0; c < record.sized.size() && c < copies.size(); ++c) {
    const PixelSize copy = TargetSize(copies[c], record.width, record.height);
    record.sized[c].width = copy.width;
    record.sized[c].height = copy.height;
  }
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

std::string SizeText(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return "size unknown";
  return std::to_string(width) + " x " + std::to_string(height);
}

nlohmann::json PathOrNull(const std::string& path) { return path.empty() ? nlohmann::json() : nlohmann::json(path); }

// Sets object[key] to a text that may hold a file name: the name's bytes need not be
// UTF-8, which JSON text must be. The field keeps the text with U+FFFD for the bytes
// that are not UTF-8 (written so when the report is dumped), and key + "_bytes" beside
// it, only then, holds the exact bytes escaped (EscapedBytes). An empty text is null
// when empty_is_null.
void PutText(nlohmann::json& object, const std::string& key, const std::string& text, bool empty_is_null = false) {
  object[key] = empty_is_null ? PathOrNull(text) : nlohmann::json(text);
  if (!IsUtf8(text)) object[key + "_bytes"] = EscapedBytes(text);
}

// The same for a list of texts: key + "_bytes" holds every entry escaped, in order,
// when some entry is not UTF-8.
void PutTexts(nlohmann::json& object, const std::string& key, const std::vector<std::string>& texts) {
  object[key] = texts;
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return IsUtf8(text); })) return;
  nlohmann::json& escaped = object[key + "_bytes"] = nlohmann::json::array();
  for (const std::string& text : texts) escaped.push_back(EscapedBytes(text));
}

nlohmann::json SizeOrNull(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return nlohmann::json();
  return nlohmann::json{{"width", width}, {"height", height}};
}

}  // namespace

PhotoRecord PlannedRecord(const BatchSettings& settings, const PhotoTask& task) {
  PhotoRecord record;
  record.task = task;
  record.status = "planned";
  // The header's size where the format says it plainly: nothing is decoded to plan.
  int32_t format = task.format;
  std::string reason;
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
  bool kept = !outcome.task.kept_copy.empty() || !outcome.task.kept_thumb.empty();
  for (const PhotoTask::SizedCopy& copy : outcome.task.sized) kept = kept || !copy.kept.empty();
  if (!outcome.error.empty()) {
    record.status = "failed";
  } else if (kept && CopiesWritten(outcome) == 0 && !outcome.thumbnailed) {
    record.status = "skipped";
  } else {
    record.status = "written";
  }
  DeriveSizes(settings, record);
  record.fitted_copies = outcome.fitted_copies;
  record.fit_encodes = outcome.fit_encodes;
  for (size_t c = 0; c < record.sized.size() && c < outcome.sized_copied.size(); ++c) {
    record.sized[c].written = outcome.sized_copied[c];
  }
  return record;
}

std::string DryRunLines(const PhotoRecord& record) {
  const PhotoTask& task = record.task;
  const std::string source = TerminalText(task.source);
  std::string lines;
  if (record.status == "failed") lines += "failed: " + source + ": " + TerminalText(record.reason) + "\n";
  if (!task.copy_path.empty()) {
    lines += "copy " + source + " -> " + TerminalText(task.copy_path) + " (" + FormatName(task.copy_format) + ", " +
             SizeText(record.copy_width, record.copy_height) + ")\n";
  }
  for (size_t c = 0; c < task.sized.size() && c < record.sized.size(); ++c) {
    if (task.sized[c].path.empty()) continue;
    lines += "copy " + source + " -> " + TerminalText(task.sized[c].path) + " (" + FormatName(task.copy_format) + ", " +
             SizeText(record.sized[c].width, record.sized[c].height) + ")\n";
  }
  if (!task.thumb_path.empty()) {
    lines += "thumbnail " + source + " -> " + TerminalText(task.thumb_path) + " (" +
             SizeText(record.thumb_width, record.thumb_height) + ")\n";
  }
  std::vector<const std::string*> kept_targets = {&task.kept_copy};
  for (const PhotoTask::SizedCopy& copy : task.sized) kept_targets.push_back(&copy.kept);
  kept_targets.push_back(&task.kept_thumb);
  for (const std::string* kept : kept_targets) {
    if (!kept->empty()) lines += "keep " + TerminalText(*kept) + " (exists)\n";
  }
  for (const std::string& note : task.notes) lines += "note: " + source + ": " + TerminalText(note) + "\n";
  return lines;
}

ReportTotals TotalsOf(const std::vector<PhotoRecord>& records) {
  ReportTotals totals;
  totals.photos = static_cast<int32_t>(records.size());
  for (const PhotoRecord& record : records) {
    totals.copies += record.copied ? 1 : 0;
    for (const PhotoRecord::SizedCopy& copy : record.sized) totals.copies += copy.written ? 1 : 0;
    totals.thumbnails += record.thumbnailed ? 1 : 0;
    totals.skipped += record.status == "skipped" ? 1 : 0;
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
    PutText(photo, "copy", task.copy_path.empty() ? task.kept_copy : task.copy_path, true);
    PutText(photo, "thumbnail", task.thumb_path.empty() ? task.kept_thumb : task.thumb_path, true);
    PutText(photo, "reason", record.reason);
    PutTexts(photo, "notes", task.notes);
    if (settings.maxBytes > 0) photo["encodes"] = record.fit_encodes;
    // Every copy of the photo, its one copy or one per size.
    nlohmann::json& copies = photo["copies"] = nlohmann::json::array();
    if (!task.copy_path.empty() || !task.kept_copy.empty()) {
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
    entry["format"] = file.format >= 0 ? nlohmann::json(FormatName(file.format)) : nlohmann::json();
    passed_over.push_back(std::move(entry));
  }
  // Bytes that are not UTF-8 (a file name in another encoding) are replaced rather than
  // ending the report; their exact values are in the "_bytes" fields.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
