/*
 * Builds the text a dry run prints for one photo record: a failure line, then the main copy, each
 * sized copy, the thumbnail, the kept targets and the notes, in that order. Every path, reason and
 * note passes through TerminalText before it is printed.
 */
#include "cli/resize_report.h"

#include "codecs/format_table.h"
#include "job/batch_report.h"

namespace {

std::string SizeText(int64_t width, int64_t height) {
  // A zero or negative side, such as 0 x 480, prints "size unknown" rather than a size.
  if (width <= 0 || height <= 0) return "size unknown";
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::string DryRunLines(const PhotoRecord& record) {
  const PhotoTask& task = record.task;
  const std::string source = TerminalText(task.source);
  std::string lines;
  if (record.status == "failed") lines += "failed: " + source + ": " + TerminalText(record.reason) + "\n";
  if (!task.copy_path.empty()) {
    lines += "copy " + source + " -> " + TerminalText(task.copy_path) + " (" + FormatName(task.copy_format) + ", " +
             SizeText(record.copy_width, record.copy_height) + ")\n";
  }
  // Stops at the shorter of the two lists, so a sized task with no matching record entry is not
  // printed.
  for (size_t c = 0; c < task.sized.size() && c < record.sized.size(); ++c) {
    if (task.sized[c].path.empty()) continue;
    // Sized copies are labelled with the main copy's format.
    lines += "copy " + source + " -> " + TerminalText(task.sized[c].path) + " (" + FormatName(task.copy_format) + ", " +
             SizeText(record.sized[c].width, record.sized[c].height) + ")\n";
  }
  if (!task.thumb_path.empty()) {
    lines += "thumbnail " + source + " -> " + TerminalText(task.thumb_path) + " (" +
             SizeText(record.thumb_width, record.thumb_height) + ")\n";
  }
  // Keep lines come in this order: main copy, each sized copy, then the thumbnail. Empty targets
  // are skipped.
  std::vector<const std::string*> kept_targets = {&task.kept_copy};
  for (const PhotoTask::SizedCopy& copy : task.sized) kept_targets.push_back(&copy.kept);
  kept_targets.push_back(&task.kept_thumb);
  for (const std::string* kept : kept_targets) {
    if (!kept->empty()) lines += "keep " + TerminalText(*kept) + " (exists)\n";
  }
  for (const std::string& note : task.notes) lines += "note: " + source + ": " + TerminalText(note) + "\n";
  return lines;
}
