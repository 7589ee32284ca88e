// The window's ways out to the desktop: message boxes, the folder picker, the file
// manager and modal sub-dialogs. The window reaches them only through this interface
// so tests can answer them. Used on the window's thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

class IUiServices {
 public:
  enum class Answer { Ok, Yes, No };
  // What "Save report..." does, called with the box it stands in as the owner of what
  // it opens; the box stays open. Empty: the box has no such button.
  using ReportSaver = std::function<void(QWidget* box)>;
  virtual ~IUiServices() = default;
  // A message box with an OK button (a validation message or a failure), and
  // "Save report..." beside it when `save_report` is set (the end of a batch).
  virtual void ShowMessage(QWidget* owner, const QString& text, const ReportSaver& save_report = {}) = 0;
  // A question with Yes and No buttons and the question icon, or the warning icon when
  // `warning`; `information` (may be empty) stands under the question, `details` (may
  // be empty) in a box under that whose text can be selected and copied; and
  // "Save report..." when `save_report` is set.
  virtual Answer AskYesNo(QWidget* owner, const QString& text, const QString& information,
                          const QString& details, bool warning, const ReportSaver& save_report = {}) = 0;
  // The folder picker titled "Select a folder"; empty when cancelled.
  virtual QString ChooseFolder(QWidget* owner) = 0;
  // The save dialog for a report, starting at `suggested`, asking before it replaces a
  // file; the path chosen, or empty when cancelled.
  virtual QString ChooseReportFile(QWidget* owner, const QString& suggested) = 0;
  // Opens a folder in the desktop's file manager.
  virtual void OpenFolderInExplorer(const QString& path) = 0;
  // Shows the About box modally.
  virtual void ShowAbout(QWidget* owner) = 0;
};

// The real desktop: QMessageBox, a question dialog of its own (its box of details shows
// ten lines at least), QFileDialog, QDesktopServices, CAboutDialog.
class CDesktopServices : public IUiServices {
 public:
  void ShowMessage(QWidget* owner, const QString& text, const ReportSaver& save_report = {}) override;
  Answer AskYesNo(QWidget* owner, const QString& text, const QString& information,
                  const QString& details, bool warning, const ReportSaver& save_report = {}) override;
  QString ChooseFolder(QWidget* owner) override;
  QString ChooseReportFile(QWidget* owner, const QString& suggested) override;
  void OpenFolderInExplorer(const QString& path) override;
  void ShowAbout(QWidget* owner) override;
};
