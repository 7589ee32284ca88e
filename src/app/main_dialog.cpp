#include "app/main_dialog.h"

#include <QAction>
#include <algorithm>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include "app/dialog_units.h"
#include "app/more_options.h"
#include "job/json_report.h"
#include "job/path_helpers.h"

bool g_autoFillFolders = true;

namespace {
const char kTitle[] = "Velmarin ( JPG  PNG  BMP )";
const char kAboutItem[] = "&About Velmarin...";
const char kFinished[] = "Finished";
const char kShowFolders[] = "\n\nShow output & thumbs directory?";
// Where the save dialog for a report starts: in the output folder.
const char kReportName[] = "velmarin-report.json";
// Photos done before the time left is worth saying.
constexpr int kPhotosBeforeTimeLeft = 3;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QLineEdit* MakeEdit(QWidget* parent, const DialogUnits& du, int x, int y, int cx, int cy, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  du.Place(edit, x, y, cx, cy);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const DialogUnits& du, const char* text, int x, int y, int cx, int cy,
                        const char* name) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  du.Place(button, x, y, cx, cy);
  return button;
}

void MakeLabel(QWidget* parent, const DialogUnits& du, const char* text, int x, int y, int cx, int cy) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  // The template's label boxes are measured for its own font; let the text show whole.
  label->setWordWrap(false);
  du.Place(label, x, y, cx + 60, cy + 2);
}

// The deepest folder holding every path (each an absolute, clean path to a file).
QString CommonFolder(const QStringList& files) {
  QStringList common = QFileInfo(files.front()).absolutePath().split(QLatin1Char('/'));
  for (const QString& file : files) {
    const QStringList parts = QFileInfo(file).absolutePath().split(QLatin1Char('/'));
    qsizetype same = 0;
    while (same < common.size() && same < parts.size() && common[same] == parts[same]) ++same;
    common = common.mid(0, same);
  }
  const QString folder = common.join(QLatin1Char('/'));
  return folder.isEmpty() ? QStringLiteral("/") : folder;
}
}  // namespace

QString ProgressText(int index, int total, const QString& name, qint64 elapsed_ms) {
  QString text = QStringLiteral("Photo %1 of %2: %3").arg(index).arg(total).arg(name);
  if (index >= kPhotosBeforeTimeLeft && index < total && elapsed_ms > 0) {
    const qint64 left_s = (elapsed_ms * (total - index) / index + 999) / 1000;
    if (left_s < 60) text += QStringLiteral(", about %1 s left").arg(left_s);
    else text += QStringLiteral(", about %1 min left").arg((left_s + 59) / 60);
  }
  return text;
}

CMainDialog::CMainDialog(QWidget* parent, IUiServices* services) : QDialog(parent) {
  if (!services) {
    owned_services_ = std::make_unique<CDesktopServices>();
    services = owned_services_.get();
  }
  services_ = services;
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setAcceptDrops(true);
  BuildControls();
  connect(&m_runner, &CBatchRunner::Started, this, [this] { batch_clock_.start(); });
  connect(&m_runner, &CBatchRunner::PhotoDone, this,
          [this](const QString& name, int index, int total, bool) { OnPhotoDone(name, index, total); });
  connect(&m_runner, &CBatchRunner::Finished, this, &CMainDialog::OnBatchFinished);

  // Initialisation: load the values, push them into the fields, icons and title.
  LoadSettings(m_settings);
  UpdateData(false);
  SetMoreOptions(m_settings.moreOptions);
  setWindowIcon(VelmarinIcon());
  setWindowTitle(QString::fromLatin1(kTitle));
  m_inputEdit->setFocus();
}

CMainDialog::~CMainDialog() = default;

void CMainDialog::BuildControls() {
  const DialogUnits du(font());
  // Template order, which is also the tab order.
  m_inputEdit = MakeEdit(this, du, 7, 17, 238, 14, "inputDir");
  m_outputEdit = MakeEdit(this, du, 7, 47, 238, 14, "outputDir");
  m_thumbEdit = MakeEdit(this, du, 7, 76, 238, 14, "thumbDir");
  m_percentEdit = MakeEdit(this, du, 7, 107, 40, 14, "percent");
  m_qualityEdit = MakeEdit(this, du, 61, 107, 40, 14, "quality");
  m_thumbSizeEdit = MakeEdit(this, du, 116, 107, 40, 14, "thumbSize");
  m_fastCheck = new QCheckBox(QStringLiteral("Do It Fast ( lower quality )"), this);
  m_fastCheck->setObjectName(QStringLiteral("fast"));
  du.Place(m_fastCheck, 171, 109, 95 + 30, 10);
  // Beside the described controls, under "Do It Fast" in the space above the bar.
  m_keepMetadataCheck = new QCheckBox(QStringLiteral("Keep photo information (date, camera, place)"), this);
  m_keepMetadataCheck->setObjectName(QStringLiteral("keepMetadata"));
  du.Place(m_keepMetadataCheck, 171, 119, 179, 10);
  auto* browseInput = MakeButton(this, du, "browse...", 247, 17, 50, 14, "browseInput");
  auto* viewInput = MakeButton(this, du, "view directory", 300, 17, 50, 14, "viewInput");
  auto* browseOutput = MakeButton(this, du, "browse...", 247, 47, 50, 14, "browseOutput");
  auto* viewOutput = MakeButton(this, du, "view directory", 300, 47, 50, 14, "viewOutput");
  auto* browseThumbs = MakeButton(this, du, "browse...", 247, 76, 50, 14, "browseThumbs");
  auto* viewThumbs = MakeButton(this, du, "view directory", 300, 76, 50, 14, "viewThumbs");
  m_resizeButton = MakeButton(this, du, "Resize Photos", 7, 144, 79, 14, "resizePhotos");
  m_resizeButton->setDefault(true);
  m_reduceButton = MakeButton(this, du, "Reduce By %", 89, 144, 79, 14, "reduceBy");
  m_reduceButton->setVisible(false);
  m_closeButton = MakeButton(this, du, "Close", 300, 144, 50, 14, "close");
  // Beside "Resize Photos" in the hidden button's place, and only while a batch runs.
  m_cancelButton = MakeButton(this, du, "Cancel", 89, 144, 50, 14, "cancel");
  m_cancelButton->setVisible(false);
  MakeLabel(this, du, "Input Directory ( where photos reside )", 7, 7, 120, 8);
  MakeLabel(this, du, "Output Directory ( where resized photos will go )", 7, 36, 150, 8);
  MakeLabel(this, du, "Resize By %", 7, 97, 40, 8);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  du.Place(m_progress, 7, 129, 343, 8);
  MakeLabel(this, du, "Thumb Directory ( where thumbnail images will go )", 7, 65, 160, 8);
  MakeLabel(this, du, "Thumbnail Size", 116, 97, 49, 8);
  MakeLabel(this, du, "Quality (1-100)", 61, 97, 46, 8);

  // Beside the described controls: the line over the bar, left of the check box under
  // "Do It Fast", says which photo is being done (or which photos were given); the
  // disclosure stands on the buttons' line, over the panel it opens.
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setTextFormat(Qt::PlainText);
  du.Place(m_status, 7, 121, 162, 8);
  m_moreButton = new QToolButton(this);
  m_moreButton->setObjectName(QStringLiteral("moreOptions"));
  m_moreButton->setText(QStringLiteral("&More options"));
  m_moreButton->setCheckable(true);
  m_moreButton->setAutoRaise(true);
  m_moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_moreButton->setArrowType(Qt::RightArrow);
  du.Place(m_moreButton, 227, 144, 70, 14);
  m_moreOptions = new CMoreOptions(this);
  m_moreOptions->setObjectName(QStringLiteral("moreOptionsPanel"));
  m_moreOptions->setVisible(false);
  const int panel_height = m_moreOptions->sizeHint().height();
  m_moreOptions->setGeometry(du.X(7), du.Y(165), du.X(343), panel_height);

  std::vector<QWidget*> order = {m_inputEdit,  m_outputEdit,   m_thumbEdit,    m_percentEdit, m_qualityEdit,
                                 m_thumbSizeEdit, m_fastCheck, m_keepMetadataCheck, browseInput, viewInput,
                                 browseOutput, viewOutput,     browseThumbs,   viewThumbs,    m_resizeButton,
                                 m_cancelButton, m_closeButton, m_moreButton};
  for (QWidget* w : m_moreOptions->TabOrder()) order.push_back(w);
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  connect(browseInput, &QPushButton::clicked, this, &CMainDialog::OnBrowseInput);
  connect(browseOutput, &QPushButton::clicked, this, &CMainDialog::OnBrowseOutput);
  connect(browseThumbs, &QPushButton::clicked, this, &CMainDialog::OnBrowseThumbs);
  connect(viewInput, &QPushButton::clicked, this, &CMainDialog::OnViewInput);
  connect(viewOutput, &QPushButton::clicked, this, &CMainDialog::OnViewOutput);
  connect(viewThumbs, &QPushButton::clicked, this, &CMainDialog::OnViewThumbs);
  connect(m_resizeButton, &QPushButton::clicked, this, &CMainDialog::OnResizePhotos);
  connect(m_reduceButton, &QPushButton::clicked, this, &CMainDialog::OnReduceBy);
  connect(m_closeButton, &QPushButton::clicked, this, &CMainDialog::reject);
  connect(m_cancelButton, &QPushButton::clicked, this, &CMainDialog::OnCancelBatch);
  connect(m_moreButton, &QToolButton::toggled, this, &CMainDialog::SetMoreOptions);
  connect(m_fastCheck, &QCheckBox::toggled, m_moreOptions, &CMoreOptions::SetFast);
  // Typing an input folder goes back from the photos given to the folder's.
  connect(m_inputEdit, &QLineEdit::textEdited, this, &CMainDialog::ForgetGivenPhotos);
  // The line over the bar says where the copies of photos given go.
  connect(m_outputEdit, &QLineEdit::textChanged, this, [this] {
    if (!IsRunning()) ShowIdleStatus();
  });

  // The hidden "Reduce By %" command is reached from the keyboard.
  reduce_shortcut_ = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")), this);
  connect(reduce_shortcut_, &QShortcut::activated, this, [this] {
    if (m_reduceButton->isEnabled()) OnReduceBy();
  });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, &CMainDialog::OnAbout);

  setFixedSize(du.Size(357, 165));
}

void CMainDialog::SetMoreOptions(bool open) {
  m_settings.moreOptions = open;
  if (m_moreButton->isChecked() != open) m_moreButton->setChecked(open);
  m_moreButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  m_moreOptions->setVisible(open);
  const DialogUnits du(font());
  QSize size = du.Size(357, 165);
  // The panel goes under the template's window, which keeps its size and places.
  if (open) size.rheight() += m_moreOptions->height() + du.Y(7);
  setFixedSize(size);
}

BatchSettings CMainDialog::CurrentJobSettings(std::string* error) const {
  BatchSettings settings = BatchOf(m_settings, error);
  if (!m_givenPhotos.isEmpty()) {
    settings.useFileList = true;
    for (const QString& photo : m_givenPhotos) settings.fileList.push_back(S(photo));
    // A list and a walk through sub-folders do not go together; the list decides.
    settings.recursive = false;
  }
  return settings;
}

bool CMainDialog::UpdateData(bool pull) {
  if (!pull) {
    m_inputEdit->setText(Q(m_inputDir));
    m_outputEdit->setText(Q(m_outputDir));
    m_percentEdit->setText(QString::number(m_percent));
    m_fastCheck->setChecked(m_fast != 0);
    m_thumbEdit->setText(Q(m_thumbDir));
    m_thumbSizeEdit->setText(QString::number(m_thumbSize));
    m_qualityEdit->setText(QString::number(m_quality));
    m_keepMetadataCheck->setChecked(m_settings.keepMetadata);
    m_moreOptions->Push(m_settings);
    m_moreOptions->SetFast(m_fast != 0);
    return true;
  }
  // All or nothing: the fields are read into a copy that the values take only when
  // every number field held a whole number. The first one that does not stops the pull
  // there with one prompt, and no caller goes on with a half-read form.
  WindowValues v = m_settings;
  auto pull_int = [this](QLineEdit* edit, int32_t& value) {
    bool ok = false;
    const int parsed = edit->text().trimmed().toInt(&ok, 10);
    if (!ok) {
      services_->ShowMessage(this, QStringLiteral("Please enter an integer."));
      edit->setFocus();
      edit->selectAll();
      return false;
    }
    value = parsed;
    return true;
  };
  v.inputDir = S(m_inputEdit->text());
  v.outputDir = S(m_outputEdit->text());
  if (!pull_int(m_percentEdit, v.percent)) return false;
  v.fast = m_fastCheck->isChecked() ? 1 : 0;
  v.thumbDir = S(m_thumbEdit->text());
  if (!pull_int(m_thumbSizeEdit, v.thumbSize)) return false;
  if (!pull_int(m_qualityEdit, v.quality)) return false;
  v.keepMetadata = m_keepMetadataCheck->isChecked();
  m_moreOptions->Pull(v);
  v.moreOptions = m_moreButton->isChecked();
  m_settings = v;
  return true;
}

bool CMainDialog::Validate() {
  if (!UpdateData(true)) return false;
  std::string error;
  const BatchSettings settings = CurrentJobSettings(&error);
  if (!error.empty()) {
    services_->ShowMessage(this, Q(error));
    return false;
  }
  if (const char* message = ValidateJobSettings(settings)) {
    services_->ShowMessage(this, QString::fromUtf8(message));
    return false;
  }
  return true;
}

bool CMainDialog::SaveSettings() {
  if (!UpdateData(true)) return false;
  WriteSettings(m_settings);
  return true;
}

void CMainDialog::OnResizePhotos() { StartBatch(true); }
void CMainDialog::OnReduceBy() { StartBatch(false); }

void CMainDialog::StartBatch(bool save) {
  // Validation pulls the fields; a field that does not parse ends the start there.
  if (!Validate()) return;
  g_progress_percent.store(0);
  m_progress->setValue(0);
  if (save) WriteSettings(m_settings);
  if (!m_runner.Start(CurrentJobSettings())) {
    // No thread, so no finish will come: stay idle and say why.
    services_->ShowMessage(this, QStringLiteral("The batch could not be started."));
    return;
  }
  batch_clock_.start();
  m_status->clear();
  SetRunning(true);
}

void CMainDialog::SetRunning(bool running) {
  m_resizeButton->setEnabled(!running);
  m_reduceButton->setEnabled(!running);
  m_closeButton->setEnabled(!running);
  m_cancelButton->setEnabled(running);
  m_cancelButton->setVisible(running);
}

void CMainDialog::OnCancelBatch() {
  if (!IsRunning()) return;
  // The job ends the photos in flight and reports; the window stays running (and
  // Close refused) until its finish arrives.
  m_runner.RequestStop();
  m_cancelButton->setEnabled(false);
}

void CMainDialog::OnPhotoDone(const QString& name, int index, int total) {
  // The bar moves with each photo reported, as the job's own progress does.
  m_progress->setValue(total > 0 ? static_cast<int>(int64_t{index} * 100 / total) : 0);
  const qint64 elapsed = batch_clock_.isValid() ? batch_clock_.elapsed() : 0;
  const QString text = ProgressText(index, total, name, elapsed);
  m_status->setToolTip(text);
  // A long name gives way in its middle; the count and the time left stay whole.
  const QFontMetrics fm = m_status->fontMetrics();
  const int room = m_status->width() - (fm.horizontalAdvance(text) - fm.horizontalAdvance(name));
  m_status->setText(ProgressText(index, total, fm.elidedText(name, Qt::ElideMiddle, std::max(room, 0)), elapsed));
}

void CMainDialog::OnBatchFinished(const BatchReport& report) {
  SetRunning(false);
  m_progress->setValue(0);
  ShowIdleStatus();
  if (!report.error.empty()) {
    // The batch could not run (the input folder is missing or unreadable).
    services_->ShowMessage(this, Q(report.error));
    emit BatchFinishedHandled();
    return;
  }
  // The question as it always was, with what was done under it and every failed photo
  // with its reason, and the notes, in the box under that.
  const QString ending = report.cancelled ? Q(CancelledText(report.done, report.photos)) : QString::fromLatin1(kFinished);
  // Only the folders this batch wrote into are offered.
  QStringList folders;
  if (report.copies > 0 && !m_outputDir.empty()) folders << Q(m_outputDir);
  if (report.thumbnails > 0 && !m_thumbDir.empty()) folders << Q(m_thumbDir);
  const QString lines = Q(ReportLines(report));
  const IUiServices::ReportSaver save_report = [this](QWidget* box) { OnSaveReport(box); };
  if (folders.isEmpty()) {
    services_->ShowMessage(this, ending + "\n\n" + Q(SummaryText(report)) + (lines.isEmpty() ? "" : "\n\n" + lines),
                           save_report);
  } else if (services_->AskYesNo(this, ending + QString::fromLatin1(kShowFolders), Q(SummaryText(report)), lines,
                                 HasFailures(report), save_report) == IUiServices::Answer::Yes) {
    for (const QString& folder : folders) services_->OpenFolderInExplorer(folder);
  }
  emit BatchFinishedHandled();
}

void CMainDialog::OnSaveReport(QWidget* box) {
  const std::string folder = m_runner.Settings().outputDir;
  const QString path = services_->ChooseReportFile(box != nullptr ? box : this, Q(JoinPath(folder, kReportName, "")));
  if (!path.isEmpty()) SaveReport(path, box);
}

QString CMainDialog::SaveReport(const QString& path, QWidget* box) {
  const BatchSettings& settings = m_runner.Settings();
  const std::string target = S(path);
  std::string error = ReportClash(settings, target);
  if (error.empty()) error = WriteReportFile(target, RunJsonReport(settings, m_runner.Outcomes(), m_runner.Report()));
  if (error.empty()) return {};
  // The command line's reason, said as a sentence.
  QString message = Q(error) + QLatin1Char('.');
  message[0] = message[0].toUpper();
  services_->ShowMessage(box != nullptr ? box : this, message);
  return message;
}

bool CMainDialog::TakePaths(const QStringList& paths) {
  QStringList files;
  QString folder;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      if (folder.isEmpty()) folder = QDir::cleanPath(info.absoluteFilePath());
    } else if (info.isFile()) {
      files << QDir::cleanPath(info.absoluteFilePath());
    }
  }
  if (files.isEmpty() && folder.isEmpty()) {
    services_->ShowMessage(this, QStringLiteral("Nothing to resize here: give a folder or photos."));
    return false;
  }
  if (files.isEmpty()) {
    // A folder: as if it had been browsed for.
    ForgetGivenPhotos();
    m_inputEdit->setText(folder);
    if (g_autoFillFolders) {
      m_outputEdit->setText(Q(JoinPath(S(folder), "out", "")));
      m_thumbEdit->setText(Q(JoinPath(S(folder), "thumbs", "")));
    }
    return true;
  }
  files.removeDuplicates();
  const QString common = CommonFolder(files);
  m_givenPhotos = files;
  m_inputEdit->setText(common);
  // The copies go beside the photos, into "out", unless an output folder was chosen.
  if (g_autoFillFolders || m_outputEdit->text().isEmpty()) {
    m_outputEdit->setText(Q(JoinPath(S(common), "out", "")));
  }
  if (g_autoFillFolders) m_thumbEdit->setText(Q(JoinPath(S(common), "thumbs", "")));
  if (!IsRunning()) ShowIdleStatus();
  return true;
}

void CMainDialog::ForgetGivenPhotos() {
  if (m_givenPhotos.isEmpty()) return;
  m_givenPhotos.clear();
  if (!IsRunning()) ShowIdleStatus();
}

void CMainDialog::ShowIdleStatus() {
  if (m_givenPhotos.isEmpty()) {
    m_status->clear();
    m_status->setToolTip(QString());
    return;
  }
  const int count = static_cast<int>(m_givenPhotos.size());
  // Where the copies go, in words: "out" beside the photos unless an output folder was chosen.
  const QString beside = Q(JoinPath(S(m_inputEdit->text()), "out", ""));
  const bool out_beside = m_outputEdit->text() == beside;
  const QString text =
      (count == 1 ? QFileInfo(m_givenPhotos[0]).fileName() + QStringLiteral(" alone")
                  : QStringLiteral("%1 photos given").arg(count)) +
      (out_beside ? QStringLiteral(", copies into out beside them") : QStringLiteral(", copies into the output folder"));
  m_status->setText(m_status->fontMetrics().elidedText(text, Qt::ElideMiddle, m_status->width()));
  m_status->setToolTip(text + QStringLiteral("\n\nThese photos are resized instead of the whole input folder; the "
                                             "output folder is \"out\" beside them unless one was chosen. Type or "
                                             "browse for an input folder to take all of its photos again.\n\n") +
                       m_givenPhotos.join(QLatin1Char('\n')));
}

void CMainDialog::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool local = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
  if (local) event->acceptProposedAction();
}

void CMainDialog::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (TakePaths(paths)) event->acceptProposedAction();
}

void CMainDialog::OnBrowseInput() {
  ForgetGivenPhotos();
  const QString chosen = services_->ChooseFolder(this);
  m_inputEdit->setText(chosen);
  if (g_autoFillFolders) {
    m_outputEdit->setText(Q(JoinPath(S(chosen), "out", "")));
    m_thumbEdit->setText(Q(JoinPath(S(chosen), "thumbs", "")));
  }
}

void CMainDialog::OnBrowseOutput() {
  g_autoFillFolders = false;
  m_outputEdit->setText(services_->ChooseFolder(this));
}

void CMainDialog::OnBrowseThumbs() {
  g_autoFillFolders = false;
  m_thumbEdit->setText(services_->ChooseFolder(this));
}

void CMainDialog::OnViewInput() {
  if (!UpdateData(true)) return;
  services_->OpenFolderInExplorer(Q(m_inputDir));
}

void CMainDialog::OnViewOutput() {
  if (!UpdateData(true)) return;
  services_->OpenFolderInExplorer(Q(m_outputDir));
}

void CMainDialog::OnViewThumbs() {
  if (!UpdateData(true)) return;
  services_->OpenFolderInExplorer(Q(m_thumbDir));
}

void CMainDialog::OnAbout() { services_->ShowAbout(this); }

void CMainDialog::accept() { SaveSettings(); }

void CMainDialog::reject() {
  // A field that does not parse keeps the window open at that field, nothing saved.
  if (!SaveSettings()) return;
  if (!IsRunning()) QDialog::reject();
}

void CMainDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && IsRunning()) {
    OnCancelBatch();
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMainDialog::contextMenuEvent(QContextMenuEvent* event) {
  // Window managers keep the window menu to themselves, so the About item stands at
  // the end of the window's own context menu, after a separator.
  QMenu menu(this);
  QAction* minimise = menu.addAction(QStringLiteral("Mi&nimize"));
  QAction* close = menu.addAction(QStringLiteral("&Close"));
  close->setEnabled(m_closeButton->isEnabled());
  menu.addSeparator();
  QAction* about = menu.addAction(QString::fromLatin1(kAboutItem));
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == minimise) showMinimized();
  else if (chosen == close) reject();
  else if (chosen == about) OnAbout();
}
