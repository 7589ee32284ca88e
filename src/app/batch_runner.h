// CBatchRunner: the window's batch. It owns the running CBatchJob and is its owner: the
// job's signals arrive on the job's thread, are recorded (CReportingOwner, under its
// lock) and handed to the runner's own thread as queued calls, where they come out as
// Qt signals. So every signal below is emitted on the thread that made the runner (the
// window's), in the job's order, and Finished comes exactly once per started batch,
// last.
//
// Start, RequestStop, IsRunning, Settings and the destructor belong to the runner's
// thread; Report and Outcomes may be called from any thread. The destructor asks a running job
// to stop and waits for it.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "job/batch_job.h"
#include "job/batch_report.h"
#include "job/batch_settings.h"

class CBatchRunner : public QObject, public CReportingOwner {
  Q_OBJECT
 public:
  explicit CBatchRunner(QObject* parent = nullptr);
  ~CBatchRunner() override;

  // Starts a batch with a copy of the settings, forgetting the last one's report. False
  // when a batch runs already or its thread cannot be started (no signal will come).
  bool Start(const BatchSettings& settings);
  // Asks the running batch to stop: photos in flight end and are reported.
  void RequestStop();
  // From a successful Start until Finished has been emitted.
  bool IsRunning() const { return running_; }
  // The photos reported so far, in the plan's order.
  std::vector<PhotoOutcome> Outcomes() const;
  // The settings the last batch started with (its report is built from them).
  const BatchSettings& Settings() const { return settings_; }

 signals:
  // The batch is planned: `photos` photos will be processed.
  void Started(int photos);
  // A photo was reported: `name` is its file name (shown as TerminalText), `index` how
  // many have been reported (1..total).
  void PhotoDone(const QString& name, int index, int total, bool failed);
  // The batch has ended (or could not run: report.error says why).
  void Finished(const BatchReport& report);

 private:
  // IJobOwner, on the job's thread.
  void OnJobStarted(int32_t listed_files, int32_t photos) override;
  void OnPhotoDone(const PhotoOutcome& outcome) override;
  void OnJobFinished() override;

  std::unique_ptr<CBatchJob> job_;
  bool running_ = false;
  BatchSettings settings_;
  std::atomic<int32_t> photos_{0};  // the batch's photos, from OnJobStarted
  mutable std::mutex outcomes_mutex_;
  std::vector<PhotoOutcome> outcomes_;
};
