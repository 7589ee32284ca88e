/*
 * Qt Test cases that drive CMainDialog as a user would: they set its fields, call its command
 * slots, send it keys and drops, and read its widgets, members and settings store. FakeUiServices
 * answers every message box, question, folder picker and file-manager launch and records them, so
 * each test checks what would have been shown. initTestCase points the native user-scope settings
 * at a temporary folder once, and init empties that store and resets g_autoFillFolders before
 * every test function and data row. Photos are written with CRasterImage into subfolders of one
 * shared temporary folder. A batch runs off the test's thread, so tests that start one wait on a
 * QSignalSpy of BatchFinishedHandled before checking results.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QThread>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/about_dialog.h"
#include "app/main_dialog.h"
#include "app/dialog_units.h"
#include "app/more_options.h"
#include "fake_ui_services.h"
#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "job/copy_sizes.h"
#include "job/json_report.h"
#include "job/resize_job.h"

// The window driven as a user drives it, with message boxes, the picker and the file
// manager answered by FakeUiServices and settings in a temporary folder.
class MainDialogTest : public QObject {
  Q_OBJECT
 private:
  // Lives as long as the test object; initTestCase hands its path to QSettings::setPath, so every
  // store the dialog or Key() opens lands here.
  QTemporaryDir config_;
  // One folder shared by all tests and not emptied between them, so each test uses folder names of
  // its own; the cancel test relies on this to reuse its input folder for its second data row.
  QTemporaryDir work_;

  // Opens a fresh QSettings on each call with the same scope and names the dialog uses, so a read
  // after the dialog has synced sees what the dialog wrote.
  QSettings Key() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quernfold"),
                     QStringLiteral("Velmarin"));
  }
  // Sets only the four path and percent fields, as typing would; thumbs defaults to an empty
  // string, so a test that leaves it out runs without a thumbnail folder.
  static void Fill(CMainDialog& d, const QString& in, const QString& out, const QString& percent,
                   const QString& thumbs = QString()) {
    d.m_inputEdit->setText(in);
    d.m_outputEdit->setText(out);
    d.m_thumbEdit->setText(thumbs);
    d.m_percentEdit->setText(percent);
  }
  // QVERIFY inside this helper returns from the helper only: a failed write is recorded as a
  // failure of the running test, but the caller goes on.
  static void WritePhoto(const QString& path, int w, int h, int32_t format = FORMAT_BMP) {
    CRasterImage image(format);
    QVERIFY(image.Allocate(w, h, 24, format));
    for (int y = 0; y < h; ++y) {
      uint8_t* row = image.RowPtr(y);
      // Each byte is x*7+y kept to 8 bits, so neighbouring pixels differ; for example x=40, y=0
      // gives 280, stored as 24. This is what lets nearest-neighbour and smooth scaling decode to
      // different bytes.
      for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
    }
    QVERIFY2(image.SaveFile(path.toLocal8Bit().constData(), format), image.props.error_text);
  }
  // The picture's rows as bytes (empty when it does not load).
  static QByteArray Pixels(const CRasterImage& image) {
    QByteArray bytes;
    // Only the pixel bytes of each row are taken, with no row padding, so two pictures of the same
    // size compare byte for byte; a 60-pixel row at 24 bits gives 180 bytes.
    const int row_bytes = image.GetWidth() * image.GetBitCount() / 8;
    for (int y = 0; y < image.GetHeight(); ++y)
      bytes.append(reinterpret_cast<const char*>(image.RowPtr(y)), row_bytes);
    return bytes;
  }
  // An empty array on a failed load makes every later size or byte comparison fail instead of
  // touching a picture with no pixels.
  static QByteArray Pixels(const QString& path, int32_t format) {
    CRasterImage image;
    if (!image.LoadFile(path.toLocal8Bit().constData(), format)) return {};
    return Pixels(image);
  }

 private slots:
  // Runs once, before any test function.
  void initTestCase() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path()); }
  // Runs before every test function and every data row: the store is cleared, synced and its file
  // removed, and the global autofill flag, which autofillRules and droppedFolderAndPhotos turn
  // off, is set back on.
  void init() {
    QSettings key = Key();
    key.clear();
    key.sync();
    QFile::remove(key.fileName());
    g_autoFillFolders = true;
  }

  // A fresh window shows its default field values, check box texts, button texts and labels, and
  // no message.
  void startsWithTitleDefaultsAndTemplateTexts() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    QCOMPARE(d.windowTitle(), QStringLiteral("Velmarin ( JPG  PNG  BMP )"));
    QCOMPARE(d.m_percentEdit->text(), QStringLiteral("50"));
    QCOMPARE(d.m_qualityEdit->text(), QStringLiteral("100"));
    QCOMPARE(d.m_thumbSizeEdit->text(), QStringLiteral("100"));
    QVERIFY(!d.m_fastCheck->isChecked());
    QCOMPARE(d.m_fastCheck->text(), QStringLiteral("Do It Fast ( lower quality )"));
    QVERIFY(d.m_keepMetadataCheck->isChecked());
    QCOMPARE(d.m_keepMetadataCheck->text(), QStringLiteral("Keep photo information (date, camera, place)"));
    // The added check box stands clear of every control and label of the template.
    for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w == d.m_keepMetadataCheck || !w->isVisibleTo(&d)) continue;
      QVERIFY2(!w->geometry().intersects(d.m_keepMetadataCheck->geometry()), qPrintable(w->objectName()));
    }
    QCOMPARE(d.m_resizeButton->text(), QStringLiteral("Resize Photos"));
    QVERIFY(d.m_resizeButton->isDefault());
    // The reduce button exists but is not shown; its command is reached by OnReduceBy and
    // shortcuts.
    QVERIFY(!d.m_reduceButton->isVisibleTo(&d));
    QCOMPARE(d.m_closeButton->text(), QStringLiteral("Close"));
    QCOMPARE(d.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    QVERIFY(!d.windowIcon().availableSizes().isEmpty());
    QStringList labels;
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    QVERIFY(labels.contains("Input Directory ( where photos reside )"));
    QVERIFY(labels.contains("Thumb Directory ( where thumbnail images will go )"));
    QVERIFY(labels.contains("Quality (1-100)"));
    // Tab order follows the template: input, output, thumbs, percent, quality, size.
    QCOMPARE(d.m_inputEdit->nextInFocusChain(), static_cast<QWidget*>(d.m_outputEdit));
    // The chain is checked in steps: input, output, then thumbs straight to percent, then percent
    // to quality.
    QCOMPARE(d.m_thumbEdit->nextInFocusChain(), static_cast<QWidget*>(d.m_percentEdit));
    QCOMPARE(d.m_percentEdit->nextInFocusChain(), static_cast<QWidget*>(d.m_qualityEdit));
    QVERIFY(ui.messages.isEmpty());
  }

  // The message column is fourth, so each row lists it before quality and thumbnail size. The rows
  // show the order of the checks: percent 0 counts as an empty field, and an empty input is
  // reported before percent 100 is.
  void validationMessages_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("thumbSize");
    // Paths under work_; "a" is created by the test function, "b" never is.
    const QString a = work_.filePath("a"), b = work_.filePath("b");
    QTest::newRow("percent 0") << a << b << "0" << "Some fields are empty." << "100" << "100";
    QTest::newRow("empty input before 100%") << "" << b << "100" << "Some fields are empty." << "100" << "100";
    QTest::newRow("empty output") << a << "" << "50" << "Some fields are empty." << "100" << "100";
    QTest::newRow("100%") << a << b << "100" << "Resizing by 100% does nothing." << "100" << "100";
    QTest::newRow("same folder") << a << a << "50" << "InputDirectory and OutpuDirectory cannot be the same."
                                 << "100" << "100";
    QTest::newRow("percent -5") << a << b << "-5" << "Percent must be from 1 to 1000." << "100" << "100";
    QTest::newRow("percent 1001") << a << b << "1001" << "Percent must be from 1 to 1000." << "100" << "100";
    QTest::newRow("quality 101") << a << b << "50" << "JPEG quality must be from 1 to 100." << "101" << "100";
    QTest::newRow("thumbnail size 0") << a << b << "50" << "Thumbnail size must be from 1 to 1024." << "100" << "0";
    QTest::newRow("thumbnail size 1025") << a << b << "50" << "Thumbnail size must be from 1 to 1024." << "100"
                                         << "1025";
  }
  // Each row must yield exactly one message, no running batch, an enabled resize button and no
  // output folder.
  void validationMessages() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(QString, percent);
    QFETCH(QString, message);
    QFETCH(QString, quality);
    QFETCH(QString, thumbSize);
    // The input folder exists, so only the row's own fault can be reported.
    QDir().mkpath(work_.filePath("a"));
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, out, percent, work_.filePath("thumbs"));
    d.m_qualityEdit->setText(quality);
    d.m_thumbSizeEdit->setText(thumbSize);
    d.OnResizePhotos();
    QCOMPARE(ui.messages, QStringList{message});
    QVERIFY(!d.IsRunning());
    QVERIFY(d.m_resizeButton->isEnabled());
    QVERIFY(!QFileInfo::exists(work_.filePath("b")));
  }

  // "photos/./" spells the input folder another way; the command must resolve both to one folder
  // and refuse with one message.
  void sameFolderUnderAnotherSpellingIsRefused() {
    QDir().mkpath(work_.filePath("photos"));
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    // Percent 50 and a real input folder leave the same-folder rule as the only one broken.
    Fill(d, work_.filePath("photos"), work_.filePath("photos") + "/./", "50");
    d.OnReduceBy();
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(!d.IsRunning());
  }

  // Percent above 100 is allowed (the range is 1 to 1000), while quality 0 is refused first; once
  // quality is 1, the second command adds no message and starts a batch, which the test waits out.
  void percent150PassesAndQuality0IsRefused() {
    QDir().mkpath(work_.filePath("in150"));
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, work_.filePath("in150"), work_.filePath("out150"), "150");
    d.m_qualityEdit->setText("0");
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnReduceBy();
    QCOMPARE(ui.messages, QStringList{"JPEG quality must be from 1 to 100."});
    QVERIFY(!d.IsRunning());
    d.m_qualityEdit->setText("1");
    d.OnReduceBy();
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(finished.wait(20000));
  }

  // UpdateData(true) pulls the fields into the members in order and stops at percent, so quality
  // keeps its default 100 although its field holds 42.
  void numberFieldThatDoesNotParsePrompts() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.m_percentEdit->setText("abc");
    d.m_qualityEdit->setText("42");
    QVERIFY(!d.UpdateData(true));
    QCOMPARE(ui.messages, QStringList{"Please enter an integer."});
    QCOMPARE(d.m_quality, 100);  // the pull stopped before it
  }

  // Every command that pulls stops at the first number field that does not parse:
  // one prompt, no batch, nothing written to the store, the values as they were.
  void fieldThatDoesNotParseStopsTheCommand_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("field");
    for (const char* command : {"Resize Photos", "Reduce By %", "Close"}) {
      for (const char* field : {"percent", "thumbSize", "quality"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(command, field))) << command << field;
      }
    }
  }
  // The field is found by its object name, which matches the row's column text.
  void fieldThatDoesNotParseStopsTheCommand() {
    QFETCH(QString, command);
    QFETCH(QString, field);
    const QString in = work_.filePath("parse-in"), out = work_.filePath("parse-out");
    QDir().mkpath(in);
    WritePhoto(in + "/p.bmp", 16, 16);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    Fill(d, in, out, "25", work_.filePath("parse-thumbs"));
    // "12abc" starts with digits, so a parse that read a leading number and ignored the rest would
    // wrongly pass.
    d.findChild<QLineEdit*>(field)->setText("12abc");
    // reject() is the Close command; it pulls the fields too and must stop the same way.
    if (command == "Resize Photos") d.OnResizePhotos();
    else if (command == "Reduce By %") d.OnReduceBy();
    else d.reject();
    QCOMPARE(ui.messages, QStringList{"Please enter an integer."});
    QVERIFY(!d.IsRunning());
    // Close was stopped as well: the window is still shown.
    QVERIFY(d.isVisible());
    QVERIFY(d.m_resizeButton->isEnabled());
    // m_inputDir is still empty though the input field holds a path, and the store still has the
    // default percent 50: nothing was pulled or saved.
    QCOMPARE(d.m_inputDir, std::string());
    QCOMPARE(d.m_percent, 50);
    QCOMPARE(Key().value("inputdirectory").toString(), QString());
    QCOMPARE(Key().value("percent").toString(), QStringLiteral("50"));
    QVERIFY(!QFileInfo::exists(out));
    // qWait runs the event loop, giving a batch that was started anyway time to create the output
    // folder.
    QTest::qWait(50);  // a batch started by mistake would have made the folder by now
    QVERIFY(!QFileInfo::exists(out));
  }

  // Quality, thumbnail size and "Do It Fast" travel from the fields to the job: the
  // copy decodes to what nearest-neighbour scaling at quality 30 gives and to nothing
  // else, and the thumbnail's longer side is the size typed.
  void qualityThumbnailSizeAndFastReachTheJob() {
    // An end-to-end run: a 120x60 JPEG at 50 percent with quality 30, thumbnail size 40 and fast
    // scaling.
    const QString in = work_.filePath("e2e-in"), out = work_.filePath("e2e-out"),
                  thumbs = work_.filePath("e2e-thumbs");
    QDir().mkpath(in);
    WritePhoto(in + "/wide.jpg", 120, 60, FORMAT_JPG);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, out, "50", thumbs);
    d.m_qualityEdit->setText("30");
    d.m_thumbSizeEdit->setText("40");
    d.m_fastCheck->setChecked(true);
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    // The batch runs off this thread; the spy's wait runs the event loop until the finish is
    // handled.
    QVERIFY(finished.wait(30000));
    QVERIFY(ui.messages.isEmpty());

    const QString scratch = work_.filePath("e2e-reference.jpg");
    // Builds the copy the job should make: the same source, scaled to 60x30 with the given fast
    // flag, saved at the given quality to a scratch file and decoded again. Matching the right
    // settings and differing from two wrong ones shows each setting reached the job.
    auto reference = [&](int fast, int quality) {
      CRasterImage image;
      if (!image.LoadFile((in + "/wide.jpg").toLocal8Bit().constData(), FORMAT_JPG)) return QByteArray();
      image.ScaleTo(60, 30, fast);
      image.props.jpeg_quality = static_cast<uint8_t>(quality);
      if (!image.SaveFile(scratch.toLocal8Bit().constData(), FORMAT_JPG)) return QByteArray();
      return Pixels(scratch, FORMAT_JPG);
    };
    const QByteArray copy = Pixels(out + "/wide.jpg", FORMAT_JPG);
    // 60 x 30 pixels at 3 bytes each is 5400 bytes.
    QCOMPARE(copy.size(), 60 * 30 * 3);
    QVERIFY(copy == reference(1, 30));
    QVERIFY(copy != reference(0, 30));
    QVERIFY(copy != reference(1, 100));
    CRasterImage thumbnail;
    QVERIFY(thumbnail.LoadFile((thumbs + "/wide.bmp").toLocal8Bit().constData(), FORMAT_BMP));
    // The thumbnail's box is 40 x 40; 120x60 fitted inside it keeping its aspect ratio gives
    // 40x20.
    QCOMPARE(thumbnail.GetWidth(), 40);
    QCOMPARE(thumbnail.GetHeight(), 20);
  }

  // A full run from the resize command to the finish question, answered Yes.
  void wholeBatchThroughToTheFinishQuestion() {
    const QString in = work_.filePath("batch-in"), out = work_.filePath("batch-out"),
                  thumbs = work_.filePath("batch-thumbs");
    QDir().mkpath(in);
    // At 50 percent the 120x90 photo becomes 60x45, checked at the end.
    WritePhoto(in + "/one.bmp", 120, 90);
    WritePhoto(in + "/two.bmp", 64, 48);
    FakeUiServices ui;
    ui.answer = IUiServices::Answer::Yes;
    CMainDialog d(nullptr, &ui);
    d.show();
    Fill(d, in, out, "50", thumbs);
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(ui.messages.isEmpty());
    // Right after the command the batch is running and both resize and close are disabled; the
    // command returns before the batch ends.
    QVERIFY(d.IsRunning());
    QVERIFY(!d.m_resizeButton->isEnabled());
    QVERIFY(!d.m_closeButton->isEnabled());

    // Close is refused while the batch runs, and the settings are saved all the same.
    d.reject();
    // The window is still shown: close was refused.
    QVERIFY(d.isVisible());
    QCOMPARE(Key().value("outputdirectory").toString(), out);

    QVERIFY(finished.wait(30000));
    // The question text has the same two line breaks whatever the counts; the counts go in the
    // information text.
    QCOMPARE(ui.questions, QStringList{"Finished\n\nShow output & thumbs directory?"});
    QCOMPARE(ui.informations, QStringList{"2 photos found, 2 copies written, 2 thumbnails written, 0 failed"});
    QCOMPARE(ui.details, QStringList{QString()});
    // No photo failed, so the question shows no warning icon.
    QCOMPARE(ui.warnings, QList<bool>{false});
    // Answering Yes opens the output folder, then the thumbnail folder.
    QCOMPARE(ui.opened, (QStringList{out, thumbs}));
    QVERIFY(!d.IsRunning());
    QVERIFY(d.m_resizeButton->isEnabled());
    QVERIFY(d.m_closeButton->isEnabled());
    // The bar is set back to 0 once the batch has ended.
    QCOMPARE(d.m_progress->value(), 0);
    QVERIFY(QFile::exists(out + "/one.bmp"));
    QVERIFY(QFile::exists(out + "/two.bmp"));
    QVERIFY(QFile::exists(thumbs + "/one.bmp"));
    CRasterImage copy;
    QVERIFY(copy.LoadFile((out + "/one.bmp").toLocal8Bit().constData(), FORMAT_BMP));
    QCOMPARE(copy.GetWidth(), 60);
    QCOMPARE(copy.GetHeight(), 45);

    // After the batch the cancel command closes the window.
    d.reject();
    QVERIFY(!d.isVisible());
  }

  // "Save report..." in the finish box writes the command line's JSON report of the
  // batch where the save dialog says, and refuses, as --json does, a folder and every
  // photo, copy and thumbnail of the batch, leaving them as they were.
  void saveReportWritesTheBatchesReportAndNeverOverItsFiles() {
    const QString in = work_.filePath("json-in"), out = work_.filePath("json-out"),
                  thumbs = work_.filePath("json-thumbs");
    QDir().mkpath(in);
    WritePhoto(in + "/one.bmp", 120, 90);
    WritePhoto(in + "/two.bmp", 64, 48);
    const QString report = work_.filePath("json-report.json");
    FakeUiServices ui;
    // Six answers in order: the source photo, a copy, a thumbnail, a folder, an empty one that
    // cancels the dialog, then a free file. Offer presses "Save report..." six times, so six
    // dialogs open and four messages come back; the cancel gives none.
    ui.report_files = {in + "/one.bmp", out + "/two.bmp", thumbs + "/one.bmp", work_.path(), QString(), report};
    CMainDialog d(nullptr, &ui);
    Fill(d, in, out, "50", thumbs);
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.report_offers, 1);
    QCOMPARE(ui.suggested_reports.size(), 6);
    // The first save dialog starts at a report name inside the output folder.
    QCOMPARE(ui.suggested_reports[0], out + "/velmarin-report.json");
    QCOMPARE(ui.messages.size(), 4);
    QCOMPARE(ui.messages[0], "The report " + in + "/one.bmp would replace the photo " + in + "/one.bmp.");
    QCOMPARE(ui.messages[1], "The report " + out + "/two.bmp would replace the copy " + out + "/two.bmp of " + in +
                                 "/two.bmp.");
    QCOMPARE(ui.messages[2], "The report " + thumbs + "/one.bmp would replace the thumbnail " + thumbs +
                                 "/one.bmp of " + in + "/one.bmp.");
    QCOMPARE(ui.messages[3], "The report " + work_.path() + " is a folder.");
    // Each refused file is untouched: the 120x90 source, the copy of 64x48 at 50 percent (32x24),
    // and the thumbnail of 120x90 fitted into the default box of 100 (100x75).
    QCOMPARE(Pixels(in + "/one.bmp", FORMAT_BMP).size(), 120 * 90 * 3);
    QCOMPARE(Pixels(out + "/two.bmp", FORMAT_BMP).size(), 32 * 24 * 3);
    QCOMPARE(Pixels(thumbs + "/one.bmp", FORMAT_BMP).size(), 100 * 75 * 3);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The report ends with the closing brace and one line feed.
    QVERIFY(bytes.endsWith("}\n"));
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    // toBool(true) returns true when the key is absent, so the check also fails if "dry_run" is
    // not written.
    QCOMPARE(json["dry_run"].toBool(true), false);
    QCOMPARE(json["input"].toString(), in);
    QCOMPARE(json["output"].toString(), out);
    QCOMPARE(json["thumbnails"].toString(), thumbs);
    const QJsonObject totals = json["totals"].toObject();
    QCOMPARE(totals["photos"].toInt(), 2);
    QCOMPARE(totals["copies"].toInt(), 2);
    QCOMPARE(totals["thumbnails"].toInt(), 2);
    QCOMPARE(totals["failed"].toInt(), 0);
    const QJsonArray photos = json["photos"].toArray();
    QCOMPARE(photos.size(), 2);
    const QJsonObject one = photos[0].toObject();
    QCOMPARE(one["source"].toString(), in + "/one.bmp");
    QCOMPARE(one["copy"].toString(), out + "/one.bmp");
    QCOMPARE(one["status"].toString(), QStringLiteral("written"));
    // 120x90 at 50 percent gives the copy a width of 60.
    QCOMPARE(one["copy_size"].toObject()["width"].toInt(), 60);
    // 120x90 fitted into 100x100 gives the thumbnail a height of 75.
    QCOMPARE(one["thumbnail_size"].toObject()["height"].toInt(), 75);
    // The bytes the command line writes for the same batch: one function makes both.
    QCOMPARE(bytes, QByteArray::fromStdString(RunJsonReport(d.m_runner.Settings(), d.m_runner.Outcomes(), d.Report())));
  }

  // A batch that wrote nothing ends in a message, which offers the report too.
  void finishWithoutFoldersOffersTheReport() {
    // A batch whose only photo fails, so it writes no copy and no thumbnail.
    const QString in = work_.filePath("json-empty-in");
    QDir().mkpath(in);
    QFile broken(in + "/broken.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // Bytes that are not a JPEG under a .jpg name make the photo's decode fail.
    broken.write("no JPEG here");
    broken.close();
    const QString report = work_.filePath("json-empty.json");
    FakeUiServices ui;
    ui.report_files = {report};
    CMainDialog d(nullptr, &ui);
    Fill(d, in, work_.filePath("json-empty-out"), "50");
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.report_offers, 1);
    // With nothing written there is no folder to offer, so the finish is one message and no yes/no
    // question; that message still offers the report.
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(ui.questions.isEmpty());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // The report counts the failed photo and marks its entry "failed".
    QCOMPARE(json["totals"].toObject()["failed"].toInt(), 1);
    QCOMPARE(json["photos"].toArray()[0].toObject()["status"].toString(), QStringLiteral("failed"));
  }

  // The finish question stays as it was; the counts stand under it and each failed
  // photo with its reason behind "Show Details...", with the notes after them: a
  // hidden photo gets its copy and, with a note, no thumbnail, which is no failure.
  void finishQuestionCarriesCountsFailuresAndNotes() {
    // A good photo, a hidden one and a broken one in one folder.
    const QString in = work_.filePath("report-in");
    QDir().mkpath(in);
    WritePhoto(in + "/good.bmp", 40, 30);
    // The name starts with '.', so the thumbnail maker never finds it among the folder's visible
    // entries: the photo gets a copy, no thumbnail, and a note.
    WritePhoto(in + "/.hidden.bmp", 40, 30);
    QFile broken(in + "/broken.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("no JPEG here");
    broken.close();
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, work_.filePath("report-out"), "50", work_.filePath("report-thumbs"));
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.questions, QStringList{"Finished\n\nShow output & thumbs directory?"});
    // Three photos: two copies (good and hidden), one thumbnail (good only), one failure (broken).
    QCOMPARE(ui.informations, QStringList{"3 photos found, 2 copies written, 1 thumbnail written, 1 failed"});
    QCOMPARE(ui.details.size(), 1);
    const QStringList lines = ui.details[0].split('\n');
    QCOMPARE(lines.size(), 3);  // two lines and the empty text after the last line feed
    const QString failed = "failed: " + in + "/broken.jpg: ";
    // The reason after the prefix comes from the decoder and is not fixed, so only its presence is
    // checked.
    QVERIFY2(lines[0].startsWith(failed) && lines[0].size() > failed.size(), qPrintable(lines[0]));
    QCOMPARE(lines[1], "note: " + in + "/.hidden.bmp: hidden photo: no thumbnail");
    // A failure shows the warning icon beside the same question.
    QCOMPARE(ui.warnings, QList<bool>{true});
    // The hidden photo's copy keeps its leading dot.
    QVERIFY(QFileInfo::exists(work_.filePath("report-out/.hidden.bmp")));
  }

  // An input folder that is not there, or is no folder, is refused with the reason:
  // no finish question, nothing created.
  void inputFolderThatCannotBeReadIsRefused_data() {
    // One row names a path that does not exist, the other a plain file.
    QTest::addColumn<QString>("in");
    QTest::newRow("missing") << work_.filePath("no-such-folder");
    QTest::newRow("a file") << work_.filePath("plain-file");
  }
  // The plain file is made for every row, so the "a file" row always finds a file at that path.
  void inputFolderThatCannotBeReadIsRefused() {
    QFETCH(QString, in);
    QFile file(work_.filePath("plain-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    const QString out = work_.filePath("refused-out");
    Fill(d, in, out, "50", work_.filePath("refused-thumbs"));
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    // The refusal may come before the start or from the batch itself; in the second case the test
    // first waits for the batch to end.
    if (d.IsRunning()) QVERIFY(finished.wait(30000));
    QCOMPARE(ui.messages.size(), 1);
    // The message names the refused folder.
    QVERIFY2(ui.messages[0].contains(in), qPrintable(ui.messages[0]));
    QVERIFY(ui.questions.isEmpty());
    QVERIFY(!d.IsRunning());
    // Neither output nor thumbnail folder is created.
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(work_.filePath("refused-thumbs")));
  }

  // "Cancel" (the button, or Escape) asks the running job to stop. Close stays refused
  // until the job has ended; then the window says how far the batch came, and the
  // copies written are whole, with no temporary file beside them.
  void cancelStopsTheBatchAndSaysHowFarItCame_data() {
    // The same cancel is reached by the button or by Escape.
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape") << true;
  }
  void cancelStopsTheBatchAndSaysHowFarItCame() {
    QFETCH(bool, escape);
    const QString in = work_.filePath("cancel-in"), out = work_.filePath(escape ? "cancel-out-esc" : "cancel-out");
    // Forty photos of 900x600 give the batch enough work that the cancel lands before its end.
    constexpr int kPhotos = 40;
    // The input folder is built only by the first row; the second reuses it, while each row writes
    // to its own output folder.
    if (!QFileInfo::exists(in)) {
      QDir().mkpath(in);
      // The number is padded to two digits (p00 to p39).
      for (int i = 0; i < kPhotos; ++i) WritePhoto(in + QStringLiteral("/p%1.bmp").arg(i, 2, 10, QChar('0')), 900, 600);
    }
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    Fill(d, in, out, "50");
    // The cancel button is shown only while a batch runs.
    QVERIFY(!d.m_cancelButton->isVisible());
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(d.m_cancelButton->isVisible());
    QVERIFY(d.m_cancelButton->isEnabled());
    QDeadlineTimer deadline(30000);
    while (d.Report().done == 0 && !deadline.hasExpired()) QThread::msleep(1);
    if (escape) QTest::keyClick(&d, Qt::Key_Escape);
    else d.m_cancelButton->click();
    // After one press the button is disabled, so a stop is asked once.
    QVERIFY(!d.m_cancelButton->isEnabled());
    // Close is refused while the job has not yet ended.
    d.reject();
    QVERIFY(d.isVisible());
    QVERIFY(!d.m_closeButton->isEnabled());

    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.questions.size(), 1);
    // The question says how many photos were done and how many the batch had; both numbers are
    // captured.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Cancelled after (\\d+) of (\\d+) photos\n\nShow output & thumbs directory\\?$"))
            .match(ui.questions[0]);
    QVERIFY2(m.hasMatch(), qPrintable(ui.questions[0]));
    const int done = m.captured(1).toInt();
    QCOMPARE(m.captured(2).toInt(), kPhotos);
    // At least one photo was done and the batch did not reach all 40.
    QVERIFY(done >= 1 && done < kPhotos);
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    // The output holds exactly as many files as photos done, hidden ones included: each done photo
    // left one file, and no temporary remains.
    QCOMPARE(written.size(), done);
    for (const QString& name : written) {
      CRasterImage copy;
      QVERIFY2(copy.LoadFile(QDir(out).filePath(name).toLocal8Bit().constData(), FORMAT_BMP), qPrintable(name));
      // Each copy loads whole and is 900 at 50 percent, 450 wide.
      QCOMPARE(copy.GetWidth(), 450);
    }
    // Once the job has ended the cancel button is hidden and close works again.
    QVERIFY(!d.m_cancelButton->isVisible());
    QVERIFY(d.m_closeButton->isEnabled());
    d.reject();
    QVERIFY(!d.isVisible());
  }

  // With "More options" closed the window is the template: its size, every control at
  // its place, and the template's tab order; nothing added covers a control. Opening
  // the panel adds it under the buttons and moves nothing.
  void closedMoreOptionsKeepsTheTemplateLayout() {
    // Template rectangles are given in dialog units and turned into pixels for the window's font.
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    // DialogUnits converts the template's units with the window's font, so the checks hold for any
    // font size.
    const DialogUnits du(d.font());
    auto rect = [&](int x, int y, int cx, int cy) { return QRect(du.X(x), du.Y(y), du.X(cx), du.Y(cy)); };
    struct Placed {
      const char* name;
      QRect at;
    };
    // Each control, by object name, with its template rectangle.
    const Placed placed[] = {
        {"inputDir", rect(7, 17, 238, 14)},      {"outputDir", rect(7, 47, 238, 14)},
        {"thumbDir", rect(7, 76, 238, 14)},      {"percent", rect(7, 107, 40, 14)},
        {"quality", rect(61, 107, 40, 14)},      {"thumbSize", rect(116, 107, 40, 14)},
        {"browseInput", rect(247, 17, 50, 14)},  {"viewInput", rect(300, 17, 50, 14)},
        {"browseOutput", rect(247, 47, 50, 14)}, {"viewOutput", rect(300, 47, 50, 14)},
        {"browseThumbs", rect(247, 76, 50, 14)}, {"viewThumbs", rect(300, 76, 50, 14)},
        {"resizePhotos", rect(7, 144, 79, 14)},  {"close", rect(300, 144, 50, 14)},
        {"progress", rect(7, 129, 343, 8)}};
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Closed, open, then closed again: no state may move a template control.
    for (bool open : {false, true, false}) {
      d.SetMoreOptions(open);
      QCOMPARE(d.m_moreOptions->isVisible(), open);
      // Closed, the window is exactly the template's 357 x 165 units; open, it grows by at least
      // the panel's height.
      if (!open) QCOMPARE(d.size(), du.Size(357, 165));
      else QVERIFY(d.height() >= du.Y(165) + d.m_moreOptions->height());
      for (const Placed& p : placed) {
        QWidget* w = d.findChild<QWidget*>(p.name);
        QVERIFY2(w && w->isVisible(), p.name);
        QCOMPARE(w->geometry(), p.at);
      }
    }
    // Nothing added stands on a control of the template.
    for (QWidget* added : {static_cast<QWidget*>(d.m_status), static_cast<QWidget*>(d.m_moreButton),
                           static_cast<QWidget*>(d.m_keepMetadataCheck)}) {
      // No added widget overlaps a template control, and each ends above the template's bottom
      // edge.
      for (const Placed& p : placed) QVERIFY2(!added->geometry().intersects(p.at), p.name);
      QVERIFY(added->geometry().bottom() < du.Y(165));
    }
    // The focus chain visits the template's controls in the template's order.
    const QStringList order{"inputDir",     "outputDir",  "thumbDir",     "percent",    "quality",
                            "thumbSize",    "fast",       "browseInput",  "viewInput",  "browseOutput",
                            "viewOutput",   "browseThumbs", "viewThumbs", "resizePhotos", "close"};
    QStringList chain;
    QWidget* w = d.m_inputEdit;
    // Walks at most 200 steps along the focus chain from the input field and records each named
    // control at its first visit; the bound ends the walk if the chain cycles without reaching all
    // fifteen.
    for (int i = 0; i < 200 && chain.size() < order.size(); ++i, w = w->nextInFocusChain()) {
      if (order.contains(w->objectName()) && !chain.contains(w->objectName())) chain << w->objectName();
    }
    QCOMPARE(chain, order);
    // The '&' makes M the button's mnemonic.
    QCOMPARE(d.m_moreButton->text(), QStringLiteral("&More options"));
  }

  // Every control "More options" adds is reached from the keyboard: its text carries a
  // mnemonic of its own (none shared with another), a field's label is tied to it (so a
  // screen reader names the field by it, and Alt with the letter gives it the focus).
  void moreOptionsControlsHaveMnemonicsAndLabels() {
    // The panel is opened with a real mouse click on the "More options" button.
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    QTest::mouseClick(d.m_moreButton, Qt::LeftButton);
    QList<QChar> keys;
    QList<QWidget*> reached;
    // The letter after the first '&', lower-cased; a null QChar when the text has no '&' or ends
    // with it. "&More options" gives 'm'.
    const auto mnemonic = [](const QString& text) {
      const qsizetype at = text.indexOf(QLatin1Char('&'));
      return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    keys << mnemonic(d.m_moreButton->text());
    // Only labels tied to a buddy count: the buddy is the field that the label's letter gives the
    // focus.
    for (QLabel* label : d.findChildren<QLabel*>()) {
      if (label->buddy() == nullptr) continue;
      keys << mnemonic(label->text());
      reached << label->buddy();
    }
    for (QCheckBox* check : d.findChildren<QCheckBox*>()) {
      if (check == d.m_fastCheck || check == d.m_keepMetadataCheck) continue;  // the described two
      keys << mnemonic(check->text());
      reached << check;
    }
    // At least 14 controls are reached through labels and check boxes.
    QVERIFY(reached.size() >= 14);
    // Every control gathered has a mnemonic.
    for (const QChar& key : keys) QVERIFY2(!key.isNull(), "a control without a mnemonic");
    // The set of letters is as large as the list only when no letter is used twice.
    QCOMPARE(QSet<QChar>(keys.begin(), keys.end()).size(), keys.size());
    // The format list is named by its label.
    QWidget* format = d.findChild<QWidget*>(QStringLiteral("format"));
    QVERIFY(format != nullptr);
    QVERIFY(reached.contains(format));
  }

  // The panel's state and every value in it live in the store beside the seven: what
  // a user set comes back in the next window.
  void moreOptionsPersist() {
    // One fake serves both windows; neither should ask anything here.
    FakeUiServices ui;
    {
      // The first window lives in its own scope, so it is destroyed before the store is read.
      CMainDialog d(nullptr, &ui);
      d.show();
      QVERIFY(!d.m_moreOptions->isVisible());
      d.m_moreButton->click();
      QVERIFY(d.m_moreOptions->isVisible());
      CMoreOptions& o = *d.m_moreOptions;
      o.size_mode->setCurrentIndex(o.size_mode->findData("fit"));
      // The last preset is Custom, which lets the width and height boxes be set freely.
      o.fit_preset->setCurrentIndex(o.fit_preset->count() - 1);  // Custom
      o.fit_width_box->setValue(1000);
      o.fit_height_box->setValue(700);
      // The long edge is set too, although the mode is fit; see the batch's longEdge below.
      o.long_edge_box->setValue(640);
      auto* format = o.findChild<QComboBox*>("format");
      format->setCurrentIndex(format->findData("webp"));
      auto* filter = o.findChild<QComboBox*>("filter");
      filter->setCurrentIndex(filter->findData("lanczos3"));
      o.findChild<QLineEdit*>("suffix")->setText("_web");
      auto* thumb_format = o.findChild<QComboBox*>("thumbformat");
      thumb_format->setCurrentIndex(thumb_format->findData("jpg"));
      o.findChild<QSpinBox*>("thumbquality")->setValue(75);
      for (const char* flag : {"noenlarge", "recursive", "allformats", "skipexisting", "striplocation", "keepdates",
                               "datefromexif", "copyunchanged"}) {
        o.findChild<QCheckBox*>(flag)->setChecked(true);
      }
      // Close saves the panel and its values together with the main fields.
      d.reject();
    }
    QSettings key = Key();
    // Stored values are read back as strings, so a flag reads "true".
    QCOMPARE(key.value("moreoptions").toString(), QStringLiteral("true"));
    QCOMPARE(key.value("sizemode").toString(), QStringLiteral("fit"));
    QCOMPARE(key.value("fitwidth").toString(), QStringLiteral("1000"));
    QCOMPARE(key.value("format").toString(), QStringLiteral("webp"));
    QCOMPARE(key.value("filter").toString(), QStringLiteral("lanczos3"));
    QCOMPARE(key.value("suffix").toString(), QStringLiteral("_web"));
    QCOMPARE(key.value("thumbformat").toString(), QStringLiteral("jpg"));
    QCOMPARE(key.value("thumbquality").toString(), QStringLiteral("75"));
    CMainDialog again(nullptr, &ui);
    again.show();
    // The panel was open when the first window closed, so the new window opens it.
    QVERIFY(again.m_moreOptions->isVisible());
    CMoreOptions& o = *again.m_moreOptions;
    QCOMPARE(o.size_mode->currentData().toString(), QStringLiteral("fit"));
    QCOMPARE(o.fit_preset->currentText(), QStringLiteral("Custom"));
    QCOMPARE(o.fit_width_box->value(), 1000);
    QCOMPARE(o.fit_height_box->value(), 700);
    QCOMPARE(o.long_edge_box->value(), 640);
    QCOMPARE(o.findChild<QComboBox*>("format")->currentText(), QStringLiteral("WebP"));
    QCOMPARE(o.findChild<QComboBox*>("filter")->currentText(), QStringLiteral("lanczos3"));
    QCOMPARE(o.findChild<QLineEdit*>("suffix")->text(), QStringLiteral("_web"));
    for (const char* flag : {"noenlarge", "recursive", "allformats", "skipexisting", "striplocation", "keepdates",
                               "datefromexif", "copyunchanged"}) {
      QVERIFY2(o.findChild<QCheckBox*>(flag)->isChecked(), flag);
    }
    const BatchSettings batch = again.CurrentJobSettings();
    QCOMPARE(batch.fitWidth, 1000);
    // Only the chosen size rule reaches the batch: the mode is fit, so the long edge of 640
    // becomes 0.
    QCOMPARE(batch.longEdge, 0);  // only the rule chosen reaches the batch
    QCOMPARE(batch.outputFormat, FormatFromName("webp"));
    QCOMPARE(batch.filter, std::string("lanczos3"));
    QCOMPARE(batch.thumbFormat, FormatFromName("jpg"));
    QCOMPARE(batch.thumbQuality, 75);
    QVERIFY(batch.noEnlarge && batch.recursive && batch.allFormats && batch.skipExisting);
    QVERIFY(batch.keepDates && batch.dateFromExif && batch.stripLocation && batch.copyUnchanged);
  }

  // The options reach the batch: the long edge (with "Resize By %" at 100, which that
  // rule leaves alone), the format, the suffix and the photo's dates. "Do It Fast"
  // greys the filter.
  void optionsReachTheBatch() {
    // A 120x60 BMP resized by long edge, written as PNG with a suffix, keeping the photo's dates.
    const QString in = work_.filePath("opt-in"), out = work_.filePath("opt-out");
    QDir().mkpath(in);
    WritePhoto(in + "/wide.bmp", 120, 60);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    // Percent 100 would be refused in percent mode; the long edge rule does not use it.
    Fill(d, in, out, "100");
    CMoreOptions& o = *d.m_moreOptions;
    o.size_mode->setCurrentIndex(o.size_mode->findData("longedge"));
    o.long_edge_box->setValue(40);
    auto* format = o.findChild<QComboBox*>("format");
    format->setCurrentIndex(format->findData("png"));
    o.findChild<QLineEdit*>("suffix")->setText("_s");
    o.findChild<QCheckBox*>("keepdates")->setChecked(true);
    // A fixed UTC time to give the source file.
    const QDateTime taken(QDate(2019, 7, 14), QTime(10, 30), Qt::UTC);
    {
      QFile photo(in + "/wide.bmp");
      QVERIFY(photo.open(QIODevice::ReadWrite));
      // The source's modification time is set; with "keepdates" the copy must end with the same
      // time.
      QVERIFY(photo.setFileTime(taken, QFileDevice::FileModificationTime));
    }
    QVERIFY(o.findChild<QComboBox*>("filter")->isEnabled());
    d.m_fastCheck->setChecked(true);
    // Checking "Do It Fast" disables the filter list, since fast scaling uses no filter.
    QVERIFY(!o.findChild<QComboBox*>("filter")->isEnabled());
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messages.join('|')));
    QVERIFY(finished.wait(30000));
    CRasterImage copy;
    // The suffix goes before the extension, and PNG gives ".png": wide_s.png.
    QVERIFY(copy.LoadFile((out + "/wide_s.png").toLocal8Bit().constData(), FORMAT_PNG));
    // A long edge of 40 on 120x60 gives 40x20.
    QCOMPARE(copy.GetWidth(), 40);
    QCOMPARE(copy.GetHeight(), 20);
    // Compared in UTC so the local time zone does not matter.
    QCOMPARE(QFileInfo(out + "/wide_s.png").lastModified().toUTC(), taken);
    // Back on percent, the field's 100 is refused with the command line's message.
    o.size_mode->setCurrentIndex(o.size_mode->findData("percent"));
    d.OnResizePhotos();
    QCOMPARE(ui.messages, QStringList{"Resizing by 100% does nothing."});
  }

  // A side beyond the largest is refused as the command line refuses it, with its
  // message, before anything starts; the largest itself goes through.
  void sidesBeyondTheLargestAreRefusedWithTheCommandLinesMessage_data() {
    // Each row picks a size mode, the spin box (by object name) to set, a side and the message
    // expected.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("message");
    // One past the largest side is refused, for long edge, height and fit alike.
    QTest::newRow("long edge") << "longedge" << "longedge" << kLargestSide + 1 << QString(kMessageLongEdgeRange);
    QTest::newRow("width") << "width" << "width" << 250000 << QString(kMessageWidthRange);
    QTest::newRow("height") << "height" << "height" << kLargestSide + 1 << QString(kMessageHeightRange);
    // In fit mode the height box is set, after the preset list is switched to Custom.
    QTest::newRow("fit") << "fit" << "fitheight" << kLargestSide + 1 << QString(kMessageFitRange);
    // The largest side itself passes with no message.
    QTest::newRow("largest") << "longedge" << "longedge" << kLargestSide << QString();
  }
  void sidesBeyondTheLargestAreRefusedWithTheCommandLinesMessage() {
    QFETCH(QString, mode);
    QFETCH(QString, box);
    QFETCH(int, side);
    QFETCH(QString, message);
    const QString in = work_.filePath("side-in");
    QDir().mkpath(in);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, work_.filePath("side-out"), "50");
    CMoreOptions& o = *d.m_moreOptions;
    o.size_mode->setCurrentIndex(o.size_mode->findData(mode));
    // Only the Custom preset lets the fit boxes hold a value of their own.
    if (mode == "fit") o.fit_preset->setCurrentIndex(o.fit_preset->count() - 1);  // Custom
    o.findChild<QSpinBox*>(box)->setValue(side);
    // The spin box must not clip the value to its maximum, or the validation would never see a
    // side that is too large.
    QCOMPARE(o.findChild<QSpinBox*>(box)->value(), side);  // not clipped by the box
    // Validate is called directly, so no batch is started in any row.
    const bool valid = d.Validate();
    QCOMPARE(valid, message.isEmpty());
    QCOMPARE(ui.messages, message.isEmpty() ? QStringList() : QStringList{message});
  }

  // What "More options" holds is checked as the command line checks it, before
  // anything starts, with its messages.
  void invalidOptionsAreRefusedWithTheCommandLinesMessage_data() {
    // The columns set the size mode, the sizes list, the size pattern, percent, largest file, the
    // shrink flag and the output format.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("maxBytes");
    QTest::addColumn<bool>("shrink");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    auto row = [](const char* name, const char* mode, const char* sizes, const char* pattern, const char* percent,
                  const char* max_bytes, bool shrink, const char* format, const QString& message) {
      QTest::newRow(name) << mode << sizes << pattern << percent << max_bytes << shrink << format << message;
    };
    // Takes the expected message from ParseCopySizes itself, so the test follows that function's
    // wording.
    auto parse_error = [](const char* sizes) {
      std::vector<BatchSettings::CopySize> parsed;
      std::string reason;
      ParseCopySizes(sizes, &parsed, &reason);
      return QString::fromStdString(reason);
    };
    // A list with an entry that is not a size.
    row("size not a number", "sizes", "2048,abc", "", "50", "", false, "", parse_error("2048,abc"));
    // The same size given twice.
    row("size named twice", "sizes", "400,400", "", "50", "", false, "", parse_error("400,400"));
    // An empty list in sizes mode.
    row("no sizes", "sizes", "", "", "50", "", false, "", parse_error(""));
    // Two sizes written beside each other need {size} in the pattern, or their names would clash.
    row("pattern without {size}", "sizes", "40,20x20", "-small", "50", "", false, "",
        QString::fromUtf8(kMessageSizeSuffix));
    // Percent mode with 100 has nothing to do.
    row("percent 100", "percent", "", "", "100", "", false, "", QString::fromUtf8(kMessageNothingToDo));
    // "300Q" has a unit that is not a size.
    row("largest file not a size", "percent", "", "", "50", "300Q", false, "", QString::fromUtf8(kMessageMaxBytes));
    // Shrinking to a largest file needs a largest file.
    row("shrink without largest file", "percent", "", "", "50", "", true, "", QString::fromUtf8(kMessageMaxBytesShrink));
    // A largest file needs an output format with a quality to lower; PNG has none.
    row("largest file of a format without quality", "percent", "", "", "50", "300K", false, "png",
        QString::fromUtf8(kMessageMaxBytesFormat));
  }
  void invalidOptionsAreRefusedWithTheCommandLinesMessage() {
    QFETCH(QString, mode);
    QFETCH(QString, sizes);
    QFETCH(QString, pattern);
    QFETCH(QString, percent);
    QFETCH(QString, maxBytes);
    QFETCH(bool, shrink);
    QFETCH(QString, format);
    QFETCH(QString, message);
    const QString in = work_.filePath("refuse-in"), out = work_.filePath("refuse-out");
    QDir().mkpath(in);
    WritePhoto(in + "/a.bmp", 20, 20);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, out, percent);
    CMoreOptions& o = *d.m_moreOptions;
    o.size_mode->setCurrentIndex(o.size_mode->findData(mode));
    o.sizes_edit->setText(sizes);
    o.size_suffix_edit->setText(pattern);
    o.findChild<QLineEdit*>("maxbytes")->setText(maxBytes);
    o.findChild<QCheckBox*>("maxbytesshrink")->setChecked(shrink);
    auto* formats = o.findChild<QComboBox*>("format");
    formats->setCurrentIndex(formats->findData(format));
    d.OnResizePhotos();
    // Exactly one message, the command line's for this row, then no batch and no output folder.
    QCOMPARE(ui.messages, QStringList{message});
    QVERIFY(!d.IsRunning());
    QVERIFY(!QFileInfo::exists(out));
  }

  // Several sizes: one copy per size, each in a sub-folder named after it, or beside
  // each other with the pattern.
  void severalSizesReachTheBatch() {
    // One 120x60 photo resized to two sizes.
    const QString in = work_.filePath("sizes-in"), out = work_.filePath("sizes-out");
    QDir().mkpath(in);
    WritePhoto(in + "/wide.bmp", 120, 60);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, out, "50");
    CMoreOptions& o = *d.m_moreOptions;
    o.size_mode->setCurrentIndex(o.size_mode->findData("sizes"));
    // "40" is a long edge (120x60 becomes 40x20); "20x20" is a box (120x60 becomes 20x10).
    o.sizes_edit->setText("40,20x20");
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messages.join('|')));
    QVERIFY(finished.wait(30000));
    CRasterImage copy;
    // Without a pattern each size gets a subfolder named after it.
    QVERIFY(copy.LoadFile((out + "/40/wide.bmp").toLocal8Bit().constData(), FORMAT_BMP));
    QCOMPARE(copy.GetWidth(), 40);
    QVERIFY(copy.LoadFile((out + "/20x20/wide.bmp").toLocal8Bit().constData(), FORMAT_BMP));
    QCOMPARE(copy.GetWidth(), 20);
    QCOMPARE(copy.GetHeight(), 10);
    // With a pattern the copies lie side by side, the size put where {size} stands.
    o.size_suffix_edit->setText("-{size}");
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QVERIFY(QFile::exists(out + "/wide-40.bmp"));
    QVERIFY(QFile::exists(out + "/wide-20x20.bmp"));
    // The sizes list and the pattern are stored.
    QCOMPARE(Key().value("sizes").toString(), QStringLiteral("40,20x20"));
    QCOMPARE(Key().value("sizesuffix").toString(), QStringLiteral("-{size}"));
  }

  // A suffix cannot name a folder: the field takes no '/'.
  void suffixTakesNoFolderSeparator() {
    // The suffix field is reached through the panel, which is opened and shown so it can take
    // keys.
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    auto* suffix = d.m_moreOptions->findChild<QLineEdit*>("suffix");
    d.SetMoreOptions(true);
    d.show();
    suffix->setFocus();
    // Typed as keys, "_a/b" leaves "_ab": the '/' is not taken.
    QTest::keyClicks(suffix, "_a/b");
    QCOMPARE(suffix->text(), QStringLiteral("_ab"));
  }

  // A folder dropped on the window becomes the input folder as if browsed for; photos
  // dropped are resized on their own, into "out" beside them.
  void droppedFolderAndPhotos() {
    // Two photos in a folder and one in its subfolder.
    const QString in = work_.filePath("drop-in");
    QDir().mkpath(in + "/sub");
    WritePhoto(in + "/a.bmp", 40, 20);
    WritePhoto(in + "/b.bmp", 40, 20);
    WritePhoto(in + "/sub/c.bmp", 40, 20);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    // Sends an enter event, which must be accepted, then a drop, as a drag that ends on the window
    // does.
    auto drop = [&](const QStringList& paths) {
      QMimeData mime;
      QList<QUrl> urls;
      for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
      mime.setUrls(urls);
      // As a drag ends on the window: it enters (and is taken), then drops.
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&d, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&d, &event);
    };
    // A dropped folder fills the input, and with autofill on, "out" and "thumbs" inside it.
    drop({in});
    QCOMPARE(d.m_inputEdit->text(), in);
    QCOMPARE(d.m_outputEdit->text(), in + "/out");
    QCOMPARE(d.m_thumbEdit->text(), in + "/thumbs");
    QVERIFY(d.GivenPhotos().isEmpty());

    // Photos from a folder and its subfolder: the input stays their common folder and the photos
    // are kept as given.
    drop({in + "/b.bmp", in + "/sub/c.bmp"});
    QCOMPARE(d.m_inputEdit->text(), in);
    QCOMPARE(d.GivenPhotos(), (QStringList{in + "/b.bmp", in + "/sub/c.bmp"}));
    // The line says it (shortened to fit when it must), its tip whole, with the photos.
    QCOMPARE(d.m_status->toolTip().section('\n', 0, 0), QStringLiteral("2 photos given, copies into out beside them"));
    // From the tip's fifth line on, the given photos are listed one per line.
    QCOMPARE(d.m_status->toolTip().section('\n', 4), in + "/b.bmp\n" + in + "/sub/c.bmp");
    BatchSettings batch = d.CurrentJobSettings();
    // The batch works on the list of photos instead of the whole folder.
    QVERIFY(batch.useFileList);
    QCOMPARE(batch.fileList.size(), size_t{2});
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.informations, QStringList{"2 photos found, 2 copies written, 2 thumbnails written, 0 failed"});
    QVERIFY(QFile::exists(in + "/out/b.bmp"));
    // The photo from the subfolder keeps its subfolder under out.
    QVERIFY(QFile::exists(in + "/out/sub/c.bmp"));
    // A photo that was not dropped gets no copy.
    QVERIFY(!QFile::exists(in + "/out/a.bmp"));

    // Photos of one folder with an output folder chosen: that folder stays.
    g_autoFillFolders = false;
    // An output folder typed before the drop.
    d.m_outputEdit->setText(work_.filePath("chosen-out"));
    drop({in + "/sub/c.bmp"});
    // A single photo makes its own folder the input.
    QCOMPARE(d.m_inputEdit->text(), in + "/sub");
    QCOMPARE(d.m_outputEdit->text(), work_.filePath("chosen-out"));
    QCOMPARE(d.m_status->toolTip().section('\n', 0, 0), QStringLiteral("c.bmp alone, copies into the output folder"));
    // Typing an input folder takes the whole folder again.
    QTest::keyClicks(d.m_inputEdit, "x");
    QVERIFY(d.GivenPhotos().isEmpty());
    QVERIFY(!d.CurrentJobSettings().useFileList);
    QCOMPARE(d.m_status->text(), QString());
    // Nothing that is there: said, nothing changed.
    QVERIFY(!d.TakePaths({work_.filePath("no-such-photo.jpg")}));
    QCOMPARE(ui.messages.size(), 1);
  }

  // The line over the bar names the photo reported last and, from the third on, the
  // time left at the pace so far.
  void progressText_data() {
    // ProgressText takes the photo's index, the total, the name and the milliseconds since the
    // start.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    // The first two photos give no estimate.
    QTest::newRow("first") << 1 << 72 << qint64(900) << "Photo 1 of 72: IMG_0042.jpg";
    QTest::newRow("second") << 2 << 72 << qint64(2000) << "Photo 2 of 72: IMG_0042.jpg";
    // 3000 ms for 3 photos is 1000 ms each; 7 photos remain, about 7 s.
    QTest::newRow("seconds left") << 3 << 10 << qint64(3000) << "Photo 3 of 10: IMG_0042.jpg, about 7 s left";
    // 36000 ms for 18 photos is 2000 ms each; 54 remain, 108 s, shown as about 2 min.
    QTest::newRow("minutes left") << 18 << 72 << qint64(36000) << "Photo 18 of 72: IMG_0042.jpg, about 2 min left";
    // The last photo leaves nothing to wait for, so no estimate.
    QTest::newRow("last") << 72 << 72 << qint64(99000) << "Photo 72 of 72: IMG_0042.jpg";
  }
  void progressText() {
    QFETCH(int, index);
    QFETCH(int, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QCOMPARE(ProgressText(index, total, QStringLiteral("IMG_0042.jpg"), elapsed), text);
  }
  // The runner's signal is emitted by hand, without a batch, to check the line and the bar alone.
  void progressLineFollowsThePhotos() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    emit d.m_runner.PhotoDone(QStringLiteral("IMG_0042.jpg"), 18, 72, false);
    QCOMPARE(d.m_status->text(), QStringLiteral("Photo 18 of 72: IMG_0042.jpg"));
    // Photo 18 of 72 sets the bar to 25.
    QCOMPARE(d.m_progress->value(), 25);
  }

  // Only the folders the batch wrote into are offered: a hidden photo gets its copy but
  // no thumbnail, so the thumbnail folder is not offered.
  void onlyFoldersWrittenToAreOffered() {
    // A folder whose only photo is hidden.
    const QString in = work_.filePath("written-in");
    QDir().mkpath(in);
    WritePhoto(in + "/.only-hidden.bmp", 20, 20);
    FakeUiServices ui;
    ui.answer = IUiServices::Answer::Yes;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, work_.filePath("written-out"), "50", work_.filePath("written-thumbs"));
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnResizePhotos();
    QVERIFY(finished.wait(30000));
    QCOMPARE(ui.questions, QStringList{"Finished\n\nShow output & thumbs directory?"});
    // Answering Yes opens only the output folder, the one folder written to.
    QCOMPARE(ui.opened, QStringList{work_.filePath("written-out")});
  }

  // The desktop's finish question: the warning icon, and the details in a box of ten
  // lines or more whose text can be selected; Escape answers No.
  void desktopQuestionShowsTheDetailsToCopy() {
    // The desktop services used outside tests, not the fake.
    CDesktopServices desktop;
    QString details;
    for (int i = 0; i < 14; ++i) details += QStringLiteral("failed: /p/%1.jpg: photo is damaged\n").arg(i);
    // Looked at from inside the modal loop, then closed with Escape whatever was found.
    QString shown, question;
    bool read_only = false, selectable = false, ten_lines = false;
    // Fires inside AskYesNo's modal loop: it finds the box by its object names, reads the details
    // and question, then presses Escape. With no modal box it does nothing.
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      if (auto* lines = box->findChild<QPlainTextEdit*>("details")) {
        shown = lines->toPlainText();
        read_only = lines->isReadOnly();
        selectable = (lines->textInteractionFlags() & Qt::TextSelectableByMouse) &&
                     (lines->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        // The viewport is at least ten line spacings high.
        ten_lines = lines->viewport()->height() >= lines->fontMetrics().lineSpacing() * 10;
      }
      if (auto* label = box->findChild<QLabel*>("question")) question = label->text();
      QTest::keyClick(box, Qt::Key_Escape);
    });
    // Fourteen lines of details, with the warning flag set.
    const auto answer = desktop.AskYesNo(nullptr, "Finished\n\nShow output & thumbs directory?", "14 failed", details, true);
    QCOMPARE(shown, details);
    QVERIFY(read_only);
    QVERIFY(selectable);
    QVERIFY(ten_lines);
    QCOMPARE(question, QStringLiteral("Finished\n\nShow output & thumbs directory?"));
    // Escape closes the box as No.
    QVERIFY(answer == IUiServices::Answer::No);
  }

  // No opens nothing; Yes opens only the output folder, since the thumbnail field is empty.
  void answeringNoOpensNothingAndEmptyThumbsOpensOnlyOutput() {
    const QString in = work_.filePath("no-in");
    QDir().mkpath(in);
    WritePhoto(in + "/one.bmp", 20, 20);
    // Each answer gets a fresh fake and a fresh window, writing to the same output folder.
    for (auto answer : {IUiServices::Answer::No, IUiServices::Answer::Yes}) {
      FakeUiServices ui;
      ui.answer = answer;
      CMainDialog d(nullptr, &ui);
      Fill(d, in, work_.filePath("no-out"), "50");
      QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
      d.OnResizePhotos();
      QVERIFY(finished.wait(20000));
      if (answer == IUiServices::Answer::No) QVERIFY(ui.opened.isEmpty());
      else QCOMPARE(ui.opened, QStringList{work_.filePath("no-out")});
    }
  }

  // Reduce By starts a batch with the fields as typed but saves nothing to the store.
  void reduceByStartsWithoutSaving() {
    const QString in = work_.filePath("reduce-in");
    QDir().mkpath(in);
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, in, work_.filePath("reduce-out"), "25");
    QSignalSpy finished(&d, &CMainDialog::BatchFinishedHandled);
    d.OnReduceBy();
    QVERIFY(d.IsRunning());
    QVERIFY(finished.wait(20000));
    QCOMPARE(Key().value("percent").toString(), QStringLiteral("50"));  // still the first start's
    // The input folder was not saved either.
    QCOMPARE(Key().value("inputdirectory").toString(), QString());
  }

  // Browsing for the input fills output and thumbs with "out" and "thumbs" inside it, until the
  // output folder has been browsed for.
  void autofillRules() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    ui.next_folder = "/home/ada/Pics";
    d.OnBrowseInput();
    QCOMPARE(d.m_inputEdit->text(), QStringLiteral("/home/ada/Pics"));
    QCOMPARE(d.m_outputEdit->text(), QStringLiteral("/home/ada/Pics/out"));
    QCOMPARE(d.m_thumbEdit->text(), QStringLiteral("/home/ada/Pics/thumbs"));
    // The root gives "/out" and "/thumbs", not a doubled slash.
    ui.next_folder = "/";
    d.OnBrowseInput();
    QCOMPARE(d.m_outputEdit->text(), QStringLiteral("/out"));
    QCOMPARE(d.m_thumbEdit->text(), QStringLiteral("/thumbs"));
    ui.next_folder = "";  // cancelled picker
    d.OnBrowseInput();
    QCOMPARE(d.m_inputEdit->text(), QString());
    // A cancelled picker empties the input, and output and thumbs become the bare names "out" and
    // "thumbs".
    QCOMPARE(d.m_outputEdit->text(), QStringLiteral("out"));
    QCOMPARE(d.m_thumbEdit->text(), QStringLiteral("thumbs"));
    // Once the output folder was browsed for, browsing the input leaves both alone.
    ui.next_folder = "/srv/out";
    // Browsing for the output turns the global autofill flag off.
    d.OnBrowseOutput();
    QVERIFY(!g_autoFillFolders);
    ui.next_folder = "/srv/photos";
    d.OnBrowseInput();
    QCOMPARE(d.m_inputEdit->text(), QStringLiteral("/srv/photos"));
    QCOMPARE(d.m_outputEdit->text(), QStringLiteral("/srv/out"));
    // The thumbnail field keeps its earlier "thumbs".
    QCOMPARE(d.m_thumbEdit->text(), QStringLiteral("thumbs"));
  }

  // Each view button opens its field's text as typed, in the order pressed.
  void viewButtonsOpenTheFieldsAsTyped() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    Fill(d, "/a", "/b", "50", "/c");
    d.OnViewInput();
    d.OnViewOutput();
    d.OnViewThumbs();
    QCOMPARE(ui.opened, (QStringList{"/a", "/b", "/c"}));
  }

  // Close saves the fields and check boxes to the store, and a new window reads them back.
  void closeSavesAllSevenValues() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    Fill(d, "/x", "/y", "33", "/z");
    d.m_fastCheck->setChecked(true);
    d.m_keepMetadataCheck->setChecked(false);
    // reject() closes the window when no batch runs.
    d.reject();
    QVERIFY(!d.isVisible());
    QSettings key = Key();
    QCOMPARE(key.value("inputdirectory").toString(), QStringLiteral("/x"));
    QCOMPARE(key.value("percent").toString(), QStringLiteral("33"));
    // Flags are stored as "true" and "false".
    QCOMPARE(key.value("fast").toString(), QStringLiteral("true"));
    QCOMPARE(key.value("keepmetadata").toString(), QStringLiteral("false"));
    CMainDialog again(nullptr, &ui);
    QCOMPARE(again.m_thumbEdit->text(), QStringLiteral("/z"));
    QVERIFY(again.m_fastCheck->isChecked());
    QVERIFY(!again.m_keepMetadataCheck->isChecked());
  }

  // F1 opens the about box; Ctrl+Shift+R reaches a command with no visible button, which checks
  // the fields first.
  void f1AndShortcutsReachHiddenCommands() {
    FakeUiServices ui;
    CMainDialog d(nullptr, &ui);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::keyClick(&d, Qt::Key_F1);
    QCOMPARE(ui.abouts, 1);
    Fill(d, "", "", "50");
    QTest::keyClick(&d, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // With the path fields empty the command stops at the empty-field message.
    QCOMPARE(ui.messages, QStringList{"Some fields are empty."});
  }

  // The about box's title, its texts, and closing by OK and by Escape.
  void aboutBoxShowsItsTextAndClosesOnOk() {
    CAboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Velmarin"));
    QStringList texts;
    for (QLabel* l : about.findChildren<QLabel*>()) texts << l->text();
    QVERIFY(texts.contains("Velmarin Version 2003"));
    about.show();
    QVERIFY(about.isVisible());
    about.findChild<QPushButton*>("ok")->click();
    QVERIFY(!about.isVisible());
    // OK closes it as accepted.
    QCOMPARE(about.result(), int(QDialog::Accepted));
    about.show();
    // Escape closes it too.
    QTest::keyClick(&about, Qt::Key_Escape);
    QVERIFY(!about.isVisible());
  }
};

// QTEST_MAIN makes a full GUI application, as the window's tests need shown widgets and keys.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
