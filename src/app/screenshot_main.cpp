// Renders the main window (as it looks while a batch runs, and idle with "More options"
// open) and the About box into PNG files, for the README and for looking at the layout
// without a display (QT_QPA_PLATFORM=offscreen). Takes the output folder as its one
// argument; settings are read from a temporary store, never the user's.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "app/about_dialog.h"
#include "app/main_dialog.h"
#include "app/more_options.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QTemporaryDir config;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  {
    CMainDialog dialog(nullptr);
    dialog.m_inputEdit->setText(QStringLiteral("/home/ada/Pictures/Holiday"));
    dialog.m_outputEdit->setText(QStringLiteral("/home/ada/Pictures/Holiday/out"));
    dialog.m_thumbEdit->setText(QStringLiteral("/home/ada/Pictures/Holiday/thumbs"));
    // As the window looks while a batch runs: the bar under way, Cancel beside the
    // disabled start button, Close refused.
    dialog.m_progress->setValue(40);
    dialog.m_resizeButton->setEnabled(false);
    dialog.m_closeButton->setEnabled(false);
    dialog.m_cancelButton->setVisible(true);
    dialog.m_status->setText(ProgressText(29, 72, QStringLiteral("IMG_0042.jpg"), 41000));
    dialog.show();
    app.processEvents();
    if (!dialog.grab().save(QDir(out).filePath(QStringLiteral("main-window.png")))) return 1;
  }
  {
    CMainDialog dialog(nullptr);
    dialog.m_inputEdit->setText(QStringLiteral("/home/ada/Pictures/Holiday"));
    dialog.m_outputEdit->setText(QStringLiteral("/home/ada/Pictures/Holiday/out"));
    dialog.SetMoreOptions(true);
    dialog.m_moreOptions->size_mode->setCurrentIndex(1);
    dialog.show();
    app.processEvents();
    if (!dialog.grab().save(QDir(out).filePath(QStringLiteral("main-window-options.png")))) return 1;
  }
  {
    CAboutDialog about(nullptr);
    about.show();
    app.processEvents();
    if (!about.grab().save(QDir(out).filePath(QStringLiteral("about-box.png")))) return 1;
  }
  return 0;
}
