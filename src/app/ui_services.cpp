#include "app/ui_services.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "app/about_dialog.h"
#include "app/dialog_units.h"

namespace {
// Message boxes carry the application's name as their caption.
QString Caption() { return QStringLiteral("Velmarin"); }
const char kSaveReport[] = "Save report...";
}  // namespace

QIcon VelmarinIcon() {
  // The resources live in a static library, so they must be registered by hand.
  Q_INIT_RESOURCE(velmarin);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/velmarin-32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/velmarin-16.png"), QSize(16, 16));
  return icon;
}

void CDesktopServices::ShowMessage(QWidget* owner, const QString& text, const ReportSaver& save_report) {
  if (!save_report) {
    QMessageBox::warning(owner, Caption(), text, QMessageBox::Ok);
    return;
  }
  QMessageBox box(QMessageBox::Warning, Caption(), text, QMessageBox::Ok, owner);
  QPushButton* save = box.addButton(QString::fromLatin1(kSaveReport), QMessageBox::ActionRole);
  // A message box closes on any of its buttons: after a save it is shown again, until OK.
  for (;;) {
    box.exec();
    if (box.clickedButton() != save) return;
    save_report(&box);
  }
}

IUiServices::Answer CDesktopServices::AskYesNo(QWidget* owner, const QString& text, const QString& information,
                                               const QString& details, bool warning,
                                               const ReportSaver& save_report) {
  QDialog box(owner);
  box.setWindowTitle(Caption());
  auto* layout = new QGridLayout(&box);
  auto* icon = new QLabel(&box);
  const QStyle::StandardPixmap kind = warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion;
  const int edge = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  icon->setPixmap(box.style()->standardIcon(kind, nullptr, &box).pixmap(edge, edge));
  icon->setAlignment(Qt::AlignTop);
  layout->addWidget(icon, 0, 0, 2, 1);
  auto* question = new QLabel(text, &box);
  question->setObjectName(QStringLiteral("question"));
  question->setTextFormat(Qt::PlainText);
  layout->addWidget(question, 0, 1);
  auto* counts = new QLabel(information, &box);
  counts->setTextFormat(Qt::PlainText);
  counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
  counts->setVisible(!information.isEmpty());
  layout->addWidget(counts, 1, 1);
  if (!details.isEmpty()) {
    // Every failed photo with its reason and every note, to read and to copy.
    auto* lines = new QPlainTextEdit(details, &box);
    lines->setObjectName(QStringLiteral("details"));
    lines->setReadOnly(true);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics fm(lines->font());
    constexpr int kShownLines = 10;
    lines->setMinimumSize(fm.averageCharWidth() * 72,
                          fm.lineSpacing() * kShownLines + 2 * lines->frameWidth() +
                              static_cast<int>(lines->document()->documentMargin() * 2));
    layout->addWidget(lines, 2, 0, 1, 2);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &box);
  buttons->button(QDialogButtonBox::Yes)->setDefault(true);
  if (save_report) {
    // An action button: the question stays while the report is saved.
    QPushButton* save = buttons->addButton(QString::fromLatin1(kSaveReport), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveReport"));
    QObject::connect(save, &QPushButton::clicked, &box, [&box, &save_report] { save_report(&box); });
  }
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons, 3, 0, 1, 2);
  return box.exec() == QDialog::Accepted ? Answer::Yes : Answer::No;
}

QString CDesktopServices::ChooseFolder(QWidget* owner) {
  // Starts at the top of the file system view, like a picker rooted at the desktop;
  // the path can also be typed.
  return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select a folder"), QString(),
                                           QFileDialog::ShowDirsOnly);
}

QString CDesktopServices::ChooseReportFile(QWidget* owner, const QString& suggested) {
  return QFileDialog::getSaveFileName(owner, QStringLiteral("Save report"), suggested,
                                      QStringLiteral("JSON report (*.json);;All files (*)"));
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
