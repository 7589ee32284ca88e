#include "app/ui_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "app/about_dialog.h"
#include "app/dialog_units.h"

namespace {
// Message boxes carry the application's name as their caption.
QString Caption() { return QStringLiteral("Velmarin"); }
}  // namespace

QIcon VelmarinIcon() {
  // The resources live in a static library, so they must be registered by hand.
  Q_INIT_RESOURCE(velmarin);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/velmarin-32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/velmarin-16.png"), QSize(16, 16));
  return icon;
}

void CDesktopServices::ShowMessage(QWidget* owner, const QString& text) {
  QMessageBox::warning(owner, Caption(), text, QMessageBox::Ok);
}

IUiServices::Answer CDesktopServices::AskYesNo(QWidget* owner, const QString& text, const QString& information,
                                               const QString& details) {
  QMessageBox box(QMessageBox::Question, Caption(), text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setInformativeText(information);
  box.setDetailedText(details);
  return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString CDesktopServices::ChooseFolder(QWidget* owner) {
  // Starts at the top of the file system view, like a picker rooted at the desktop;
  // the path can also be typed.
  return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select a folder"), QString(),
                                           QFileDialog::ShowDirsOnly);
}

void CDesktopServices::OpenFolderInExplorer(const QString& path) {
  // An empty path opens the file manager at the user's home folder.
  const QString target = path.isEmpty() ? QDir::homePath() : path;
  QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

void CDesktopServices::ShowAbout(QWidget* owner) {
  CAboutDialog about(owner);
  about.exec();
}
