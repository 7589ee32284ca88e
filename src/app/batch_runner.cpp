#include "app/batch_runner.h"

#include <filesystem>

CBatchRunner::CBatchRunner(QObject* parent) : QObject(parent) {}

CBatchRunner::~CBatchRunner() {
  // Stops and joins the job here, while this object is whole: its last signals still
  // reach the owner's overrides; the calls they queue die with the object.
  job_.reset();
}

bool CBatchRunner::Start(const BatchSettings& settings) {
  if (running_) return false;
  // The last batch ended (its finish was delivered): its thread has nothing left to do.
  job_.reset();
  ClearReport();
  photos_.store(0);
  {
    std::lock_guard<std::mutex> lock(outcomes_mutex_);
    outcomes_.clear();
  }
  settings_ = settings;
  JobSettings job_settings;
  static_cast<BatchSettings&>(job_settings) = settings;
  job_settings.owner = this;
  job_ = std::make_unique<CBatchJob>(job_settings);
  if (!job_->Start()) {
    job_.reset();
    return false;
  }
  running_ = true;
  return true;
}

void CBatchRunner::RequestStop() {
  if (job_) job_->RequestStop();
}

std::vector<PhotoOutcome> CBatchRunner::Outcomes() const {
  std::lock_guard<std::mutex> lock(outcomes_mutex_);
  return outcomes_;
}

void CBatchRunner::OnJobStarted(int32_t listed_files, int32_t photos) {
  CReportingOwner::OnJobStarted(listed_files, photos);
  photos_.store(photos);
  QMetaObject::invokeMethod(this, [this, photos] { emit Started(photos); }, Qt::QueuedConnection);
}

void CBatchRunner::OnPhotoDone(const PhotoOutcome& outcome) {
  CReportingOwner::OnPhotoDone(outcome);
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(outcomes_mutex_);
    outcomes_.push_back(outcome);
    index = outcomes_.size();
  }
  const QString name =
      QString::fromStdString(TerminalText(std::filesystem::path(outcome.path).filename().string()));
  const bool failed = !outcome.error.empty();
  const int total = photos_.load();
  QMetaObject::invokeMethod(
      this, [this, name, index, total, failed] { emit PhotoDone(name, static_cast<int>(index), total, failed); },
      Qt::QueuedConnection);
}

void CBatchRunner::OnJobFinished() {
  // Queued behind every earlier signal; the report is taken there, complete.
  QMetaObject::invokeMethod(
      this,
      [this] {
        running_ = false;
        emit Finished(Report());
      },
      Qt::QueuedConnection);
}
