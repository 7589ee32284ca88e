// CMainDialog: the program's working window. It owns the batch values for the life of
// the program, the controls and the progress timer. It starts the resize job on worker
// threads, can ask it to stop ("Cancel", or Escape, while it runs), and is told of the
// job's end through a queued call onto its own thread. Everything here runs on the
// window's thread except the job's signals: CReportingOwner records them under its
// lock, and OnJobFinished only queues the call.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/settings_store.h"
#include "app/ui_services.h"
#include "job/batch_report.h"
#include "job/resize_job.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;

// True at program start and never stored: while set, browsing for the input folder
// also fills the output and thumbnail fields.
extern bool g_autoFillFolders;

class CMainDialog : public QDialog, public CReportingOwner {
  Q_OBJECT
 public:
  static constexpr int kProgressTimerId = 1234;
  static constexpr int kProgressIntervalMs = 3;

  // `services` answers message boxes, the picker and the file manager; null uses the
  // real desktop.
  explicit CMainDialog(QWidget* parent = nullptr, IUiServices* services = nullptr);
  ~CMainDialog() override;

  // Field exchange: push the values into the fields (false) or pull them (true). A
  // number field that is not a whole number stops the pull there with one prompt and
  // false; the values are then left exactly as they were.
  bool UpdateData(bool pull);
  // Pulls and validates; false (after one message) when the batch may not start.
  bool Validate();
  // Pulls and writes the values; false, writing nothing, when the pull stopped.
  bool SaveSettings();

  // The commands, public so the window's tests drive them as a user would.
  void OnResizePhotos();    // 1005: validate, save, start
  void OnReduceBy();        // 3 (hidden, Ctrl+Shift+R): validate, start without saving
  void OnBrowseInput();     // 1002
  void OnBrowseOutput();    // 1003
  void OnBrowseThumbs();    // 1012
  void OnViewInput();       // 1010 (each view stops at a field that does not parse)
  void OnViewOutput();      // 1011
  void OnViewThumbs();      // 1013
  void OnAbout();
  void OnCancelBatch();     // "Cancel" while a batch runs: ask the job to stop
  void accept() override;   // the dialog's OK command: save only
  void reject() override;   // the cancel command: save, close unless a batch runs

  bool IsRunning() const { return m_timerId != 0; }

  // IJobOwner, called on the worker thread.
  void OnJobFinished() override;

  // The batch values as the fields were last pulled: the one settings type the store,
  // the job and the command line share. The window always runs on every core (jobs 0).
  BatchSettings m_settings;
  // The values under their window names, as views of m_settings (no copies).
  std::string& m_inputDir = m_settings.inputDir;
  std::string& m_outputDir = m_settings.outputDir;
  int32_t& m_percent = m_settings.percent;
  int32_t& m_fast = m_settings.fast;
  std::string& m_thumbDir = m_settings.thumbDir;
  int32_t& m_thumbSize = m_settings.thumbSize;
  int32_t& m_quality = m_settings.quality;
  int m_timerId = 0;

  // Controls, by their template identifiers' roles.
  QLineEdit* m_inputEdit = nullptr;       // 1000
  QLineEdit* m_outputEdit = nullptr;      // 1001
  QLineEdit* m_thumbEdit = nullptr;       // 1006
  QLineEdit* m_percentEdit = nullptr;     // 1004
  QLineEdit* m_qualityEdit = nullptr;     // 1015
  QLineEdit* m_thumbSizeEdit = nullptr;   // 1014
  QCheckBox* m_fastCheck = nullptr;       // 1008
  QCheckBox* m_keepMetadataCheck = nullptr;  // under 1008: keep the photo information
  QPushButton* m_resizeButton = nullptr;  // 1005
  QPushButton* m_reduceButton = nullptr;  // 3
  QPushButton* m_closeButton = nullptr;   // 2
  QPushButton* m_cancelButton = nullptr;  // shown beside 1005 while a batch runs
  QProgressBar* m_progress = nullptr;     // 1007

 signals:
  // Emitted after the finish question was answered (tests wait for it).
  void BatchFinishedHandled();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Escape while a batch runs is Cancel (and, as the cancel command, saves the values).
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OnProgressTimer();
  void OnBatchFinished();

 private:
  void BuildControls();
  void StartBatch(bool save);
  void StartProgressTimer();
  void StopProgressTimer();
  // Idle: start buttons and Close enabled, Cancel hidden; running: the other way round.
  void SetRunning(bool running);
  // The values as the job takes them, with this window as owner.
  JobSettings CurrentJobSettings();

  std::unique_ptr<IUiServices> owned_services_;
  IUiServices* services_ = nullptr;
  QTimer progress_timer_;
  QShortcut* reduce_shortcut_ = nullptr;
};
