// Start-up: the application shows the main window modally and ends when it closes.
#include <QApplication>

#include "app/main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmarin"));
  QApplication::setOrganizationName(QStringLiteral("Quernfold"));
  int result = 0;
  {
    CMainDialog dialog(nullptr);
    dialog.exec();
  }
  return result;
}
