/*
 * Checks and escapes text for the terminal, builds the one-line summary and the failure,
 * passed-over and note lines of a batch, and collects a job's events into a BatchReport. Escape is
 * the single loop behind TerminalText and EscapedBytes, and it leans on Utf8CharAt to tell
 * well-formed characters from stray bytes. The CReportingOwner handlers each take report_mutex_
 * before touching report_, and Report hands back a copy taken under the same lock, so a reader
 * sees one consistent state.
 */
#include "job/batch_report.h"

#include "codecs/format_table.h"

namespace {

// The length of the well-formed UTF-8 character at text[at] (1 to 4), or 0 when the
// byte there begins none (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a character cut off by the end of the text).
size_t Utf8CharAt(std::string_view text, size_t at) {
  // Casting to unsigned char keeps comparisons such as `< 0x80` right where char is signed.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The second byte's allowed range is narrowed for four leads only. For example, E0 80 80 would
  // spell U+0000 in three bytes; it is rejected because 0x80 is below low = 0xA0.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The remaining length is checked before any continuation byte is read, so a character cut off
  // at the end gives 0 and nothing past the text is read.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    // The third and fourth bytes only need the 10xxxxxx pattern, because only the second byte's
    // range depends on the lead.
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The one escaping behind TerminalText (controls too) and EscapedBytes (without).
std::string Escape(std::string_view text, bool controls) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8CharAt(text, at);
    // The backslash is doubled first, so a file name that really contains "\x41" comes out as
    // "\\x41" and cannot be mistaken for an escaped byte.
    if (byte == '\\') {
      out += "\\\\";
    } else if (length == 0) {
      AppendHexByte(out, byte);
      ++at;
      continue;
    } else if (controls && (byte < 0x20 || byte == 0x7F)) {
      switch (byte) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default: AppendHexByte(out, byte);
      }
    } else if (controls && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      // U+0080..U+009F, which terminals may take as the start of a control sequence.
      AppendHexByte(out, byte);
      AppendHexByte(out, static_cast<unsigned char>(text[at + 1]));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

// An empty text counts as valid UTF-8.
bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8CharAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string TerminalText(std::string_view text) { return Escape(text, true); }

std::string EscapedBytes(std::string_view text) { return Escape(text, false); }

// Only exactly 1 takes the singular, so 0 gives "0 photos".
std::string CountText(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string SummaryText(const BatchReport& report) {
  const auto count = [](int64_t n, std::string_view one, std::string_view many) { return CountText(n, one, many); };
  // The failed count adds per-photo failures to plan problems such as unreadable folders or listed
  // paths that are not photos.
  const int64_t failed = static_cast<int64_t>(report.failures.size() + report.problems.size());
  std::string text = count(report.photos, "photo", "photos") + " found, " + count(report.copies, "copy", "copies") +
                     " written, " + count(report.thumbnails, "thumbnail", "thumbnails") + " written, " +
                     std::to_string(failed) + " failed";
  return text + PassedOverText(report.passed_over);
}

std::string PassedOverText(const std::vector<PassedOverFile>& files) {
  if (files.empty()) return std::string();
  // In the total every passed-over file counts, but in the kinds only those with a format. For
  // formats {-1, 2, 2}, the text reads ", 3 passed over (2 <label of 2>: add --all-formats)".
  std::string text = ", " + std::to_string(files.size()) + " passed over";
  // How many photos of each format, in the catalogue's order.
  std::vector<int64_t> by_format(static_cast<size_t>(kImageFormatCount), 0);
  for (const PassedOverFile& file : files) {
    if (file.format >= 0 && file.format < kImageFormatCount) ++by_format[static_cast<size_t>(file.format)];
  }
  std::string kinds;
  for (int32_t format = 0; format < kImageFormatCount; ++format) {
    if (by_format[static_cast<size_t>(format)] == 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(by_format[static_cast<size_t>(format)]) + " " +
             FindImageFormat(format)->label;
  }
  if (!kinds.empty()) text += " (" + kinds + ": add --all-formats)";
  return text;
}

std::string ReportLines(const BatchReport& report) {
  std::string lines;
  for (const PhotoOutcome& failure : report.failures) {
    // The path and error go through TerminalText together, so control bytes in a file name are
    // shown as escapes rather than acted on by the terminal.
    lines += "failed: " + TerminalText(failure.path + ": " + failure.error) + "\n";
  }
  for (const std::string& problem : report.problems) lines += "failed: " + TerminalText(problem) + "\n";
  for (const PassedOverFile& file : report.passed_over) {
    lines += "passed over: " + TerminalText(file.path + ": " + file.reason) + "\n";
  }
  for (const std::string& note : report.notes) lines += "note: " + TerminalText(note) + "\n";
  return lines;
}

bool HasFailures(const BatchReport& report) { return !report.failures.empty() || !report.problems.empty(); }

// The listed-file count is ignored, and only the number of photos goes into the report.
void CReportingOwner::OnJobStarted(int32_t /*listed_files*/, int32_t photos) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.photos = photos;
}

void CReportingOwner::OnJobProblems(const std::vector<std::string>& problems) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.problems.insert(report_.problems.end(), problems.begin(), problems.end());
}

void CReportingOwner::OnJobPassedOver(const std::vector<PassedOverFile>& files) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.passed_over.insert(report_.passed_over.end(), files.begin(), files.end());
}

void CReportingOwner::OnPhotoDone(const PhotoOutcome& outcome) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  // done counts every outcome, whether it failed or not.
  ++report_.done;
  report_.copies += CopiesWritten(outcome);
  report_.fitted_copies += outcome.fitted_copies;
  report_.fit_encodes += outcome.fit_encodes;
  if (outcome.thumbnailed) ++report_.thumbnails;
  if (!outcome.error.empty()) report_.failures.push_back(outcome);
  // Each note is prefixed with its photo's path, because notes themselves name only the target.
  for (const std::string& note : outcome.task.notes) report_.notes.push_back(outcome.path + ": " + note);
}

void CReportingOwner::OnJobError(const std::string& reason) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.error = reason;
}

// On cancellation, done and photos take the caller's values and overwrite what the handlers
// counted.
void CReportingOwner::OnJobCancelled(int32_t done, int32_t photos) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.cancelled = true;
  report_.done = done;
  report_.photos = photos;
}

// The copy is returned while the lock is held, so the caller never sees a half-applied update.
BatchReport CReportingOwner::Report() const {
  std::lock_guard<std::mutex> lock(report_mutex_);
  return report_;
}

void CReportingOwner::ClearReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_ = BatchReport();
}
