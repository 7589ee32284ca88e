// Start-up: the application shows the main window modally and ends when it closes.
// Folders and photos named on the command line (paths or file: URLs, as a desktop
// entry's %U hands them over) are given to the window as a drop would give them.
#include <QApplication>
#include <QUrl>

#include "app/main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmarin"));
  QApplication::setOrganizationName(QStringLiteral("Quernfold"));
  QStringList paths;
  for (const QString& argument : QApplication::arguments().mid(1)) {
    const QUrl url(argument);
    paths << (url.isLocalFile() ? url.toLocalFile() : argument);
  }
  int result = 0;
  {
    CMainDialog dialog(nullptr);
    if (!paths.isEmpty()) dialog.TakePaths(paths);
    dialog.exec();
  }
  return result;
}
