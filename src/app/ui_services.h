// The window's ways out to the desktop: message boxes, the folder picker, the file
// manager and modal sub-dialogs. The window reaches them only through this interface
// so tests can answer them. Used on the window's thread only.
#pragma once

#include <QString>

class QWidget;

class IUiServices {
 public:
  enum class Answer { Ok, Yes, No };
  virtual ~IUiServices() = default;
  // A message box with an OK button (a validation message or a failure).
  virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
  // A question with Yes and No buttons and the question icon, or the warning icon when
  // `warning`; `information` (may be empty) stands under the question, `details` (may
  // be empty) in a box under that whose text can be selected and copied.
  virtual Answer AskYesNo(QWidget* owner, const QString& text, const QString& information,
                          const QString& details, bool warning) = 0;
  // The folder picker titled "Select a folder"; empty when cancelled.
  virtual QString ChooseFolder(QWidget* owner) = 0;
  // Opens a folder in the desktop's file manager.
  virtual void OpenFolderInExplorer(const QString& path) = 0;
  // Shows the About box modally.
  virtual void ShowAbout(QWidget* owner) = 0;
};

// The real desktop: QMessageBox, a question dialog of its own (its box of details shows
// ten lines at least), QFileDialog, QDesktopServices, CAboutDialog.
class CDesktopServices : public IUiServices {
 public:
  void ShowMessage(QWidget* owner, const QString& text) override;
  Answer AskYesNo(QWidget* owner, const QString& text, const QString& information,
                  const QString& details, bool warning) override;
  QString ChooseFolder(QWidget* owner) override;
  void OpenFolderInExplorer(const QString& path) override;
  void ShowAbout(QWidget* owner) override;
};
