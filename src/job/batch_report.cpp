#include "job/batch_report.h"

std::string SummaryText(const BatchReport& report) {
  return std::to_string(report.photos) + " photos found, " + std::to_string(report.copies) + " copies written, " +
         std::to_string(report.thumbnails) + " thumbnails written, " + std::to_string(report.failures.size()) +
         " failed";
}

std::string FailureLines(const BatchReport& report) {
  std::string lines;
  for (const PhotoOutcome& failure : report.failures) lines += "failed: " + failure.path + ": " + failure.error + "\n";
  return lines;
}

void CReportingOwner::OnJobStarted(int32_t /*listed_files*/, int32_t photos) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  report_.photos = photos;
}

void CReportingOwner::OnPhotoDone(const PhotoOutcome& outcome) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  ++report_.done;
  if (outcome.copied) ++report_.copies;
  if (outcome.thumbnailed) ++report_.thumbnails;
  if (!outcome.error.empty()) report_.failures.push_back(outcome);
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
