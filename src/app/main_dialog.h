// CMainDialog: the program's working window. It owns the window's values for the life
// of the program, the controls, the "More options" panel and the batch runner. It
// starts a batch through its CBatchRunner, can ask it to stop ("Cancel", or Escape,
// while it runs), and follows it through the runner's signals, which arrive on the
// window's thread. Everything here runs on the window's thread.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "app/batch_runner.h"
#include "app/settings_store.h"
#include "app/ui_services.h"
#include "job/batch_report.h"
#include "job/resize_job.h"

class CMoreOptions;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QToolButton;

// True at program start and never stored: while set, browsing for the input folder
// also fills the output and thumbnail fields.
extern bool g_autoFillFolders;

// The text beside the bar after `index` of `total` photos, the last one `name`:
// "Photo 18 of 72: IMG_0042.jpg", with ", about 2 min left" (or "40 s") once three
// photos are done and some remain, from the time `elapsed_ms` they took.
QString ProgressText(int index, int total, const QString& name, qint64 elapsed_ms);

class CMainDialog : public QDialog {
  Q_OBJECT
 public:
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
  // "Save report..." in the finish box `box`: the save dialog, then SaveReport.
  void OnSaveReport(QWidget* box);
  // Writes the last batch's JSON report (the command line's --json) to `path`, refused
  // as the command line refuses it: a folder, a photo of the batch or one of its copies
  // and thumbnails. Empty on success, else the reason, which is also shown over `box`.
  QString SaveReport(const QString& path, QWidget* box = nullptr);
  void accept() override;   // the dialog's OK command: save only
  void reject() override;   // the cancel command: save, close unless a batch runs

  // Folders and photos given by a drop or on the command line. One folder becomes the
  // input folder, as if browsed for; photos (files) are resized on their own: the input
  // folder becomes the folder holding them all, and the output folder, when it is
  // empty or still filled automatically, "out" beside them. False (after a message)
  // when nothing could be taken.
  bool TakePaths(const QStringList& paths);
  // The photos a batch resizes instead of the input folder's (empty: the folder's).
  const QStringList& GivenPhotos() const { return m_givenPhotos; }

  // Opens or closes "More options" (the window grows by the panel).
  void SetMoreOptions(bool open);

  bool IsRunning() const { return m_runner.IsRunning(); }
  BatchReport Report() const { return m_runner.Report(); }
  // The values a batch started now would run with; `error` gets the reason when a
  // value does not parse (a list of sizes).
  BatchSettings CurrentJobSettings(std::string* error = nullptr) const;

  // The window's values as the fields were last pulled. The batch's values under their
  // window names are views of them (no copies).
  WindowValues m_settings;
  std::string& m_inputDir = m_settings.inputDir;
  std::string& m_outputDir = m_settings.outputDir;
  int32_t& m_percent = m_settings.percent;
  int32_t& m_fast = m_settings.fast;
  std::string& m_thumbDir = m_settings.thumbDir;
  int32_t& m_thumbSize = m_settings.thumbSize;
  int32_t& m_quality = m_settings.quality;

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
  QLabel* m_status = nullptr;             // above the bar: the photo being done, or the photos given
  QToolButton* m_moreButton = nullptr;    // on the buttons' line: opens and closes m_moreOptions
  CMoreOptions* m_moreOptions = nullptr;  // under the buttons when open
  CBatchRunner m_runner;

 signals:
  // Emitted after the finish question was answered (tests wait for it).
  void BatchFinishedHandled();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Escape while a batch runs is Cancel (and, as the cancel command, saves the values).
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void StartBatch(bool save);
  // Idle: start buttons and Close enabled, Cancel hidden; running: the other way round.
  void SetRunning(bool running);
  void OnPhotoDone(const QString& name, int index, int total);
  void OnBatchFinished(const BatchReport& report);
  // Back to the input folder's photos (the input field was typed in or browsed for).
  void ForgetGivenPhotos();
  // The status line when no batch runs: what the given photos are, or nothing.
  void ShowIdleStatus();

  std::unique_ptr<IUiServices> owned_services_;
  IUiServices* services_ = nullptr;
  QShortcut* reduce_shortcut_ = nullptr;
  QStringList m_givenPhotos;
  QElapsedTimer batch_clock_;
};
