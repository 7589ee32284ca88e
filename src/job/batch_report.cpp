#include "job/batch_report.h"

std::string CountText(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string SummaryText(const BatchReport& report, bool singular_for_one) {
  const auto count = [singular_for_one](int64_t n, std::string_view one, std::string_view many) {
    return CountText(n, singular_for_one ? one : many, many);
  };
  const int64_t failed = static_cast<int64_t>(report.failures.size() + report.problems.size());
  return count(report.photos, "photo", "photos") + " found, " + count(report.copies, "copy", "copies") +
         " written, " + count(report.thumbnails, "thumbnail", "thumbnails") + " written, " +
         std::to_string(failed) + " failed";
}

std::string ReportLines(const BatchReport& report) {
  std::string lines;
  for (const PhotoOutcome& failure : report.failures) lines += "failed: " + failure.path + ": " + failure.error + "\n";
  for (const std::string& problem : report.problems) lines += "failed: " + problem + "\n";
  for (const std::string& note : report.notes) lines += "note: " + note + "\n";
  return lines;
}

bool HasFailures(const BatchReport& report) { return !report.failures.empty() || !report.problems.empty(); }

void CReportingOwner::OnJobStarted(int32_t /*listed_files*/, int32_t photos) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.photos = photos;
}

void CReportingOwner::OnJobProblems(const std::vector<std::string>& problems) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.problems.insert(report_.problems.end(), problems.begin(), problems.end());
}

void CReportingOwner::OnPhotoDone(const PhotoOutcome& outcome) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  ++report_.done;
  if (outcome.copied) ++report_.copies;
  if (outcome.thumbnailed) ++report_.thumbnails;
  if (!outcome.error.empty()) report_.failures.push_back(outcome);
  for (const std::string& note : outcome.task.notes) report_.notes.push_back(outcome.path + ": " + note);
}

void CReportingOwner::OnJobError(const std::string& reason) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.error = reason;
}

void CReportingOwner::OnJobCancelled(int32_t done, int32_t photos) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.cancelled = true;
  report_.done = done;
  report_.photos = photos;
}

BatchReport CReportingOwner::Report() const {
  std::lock_guard<std::mutex> lock(report_mutex_);
  return report_;
}

void CReportingOwner::ClearReport() {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_ = BatchReport();
}
