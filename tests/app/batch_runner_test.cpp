#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "app/batch_runner.h"
#include "image/raster_image.h"

// The runner's signals arrive on the thread that made it, in the job's order, with the
// finish once and last; a second start waits for the first batch to end.
class BatchRunnerTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir work_;

  static void WritePhoto(const QString& path) {
    CRasterImage image(FORMAT_BMP);
    QVERIFY(image.Allocate(32, 16, 24, FORMAT_BMP));
    QVERIFY(image.SaveFile(path.toLocal8Bit().constData(), FORMAT_BMP));
  }

 private slots:
  void signalsComeOnTheRunnersThreadInOrder() {
    const QString in = work_.filePath("in");
    QDir().mkpath(in);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WritePhoto(in + "/" + name);
    QFile broken(in + "/d.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("no JPEG here");
    broken.close();

    CBatchRunner runner;
    QStringList events;
    bool all_on_this_thread = true;
    auto here = [&] { all_on_this_thread = all_on_this_thread && QThread::currentThread() == thread(); };
    connect(&runner, &CBatchRunner::Started, this, [&](int photos) {
      here();
      events << QStringLiteral("started %1").arg(photos);
    });
    connect(&runner, &CBatchRunner::PhotoDone, this, [&](const QString& name, int index, int total, bool failed) {
      here();
      events << QStringLiteral("%1 %2/%3%4").arg(name).arg(index).arg(total).arg(failed ? " failed" : "");
    });
    QSignalSpy finished(&runner, &CBatchRunner::Finished);
    connect(&runner, &CBatchRunner::Finished, this, [&](const BatchReport& report) {
      here();
      events << QStringLiteral("finished %1 copies").arg(report.copies);
    });

    BatchSettings settings;
    settings.inputDir = in.toStdString();
    settings.outputDir = work_.filePath("out").toStdString();
    QVERIFY(runner.Start(settings));
    QVERIFY(runner.IsRunning());
    QVERIFY(!runner.Start(settings));  // one batch at a time
    QVERIFY(finished.wait(30000));
    QVERIFY(!runner.IsRunning());
    QVERIFY(all_on_this_thread);
    QCOMPARE(events, (QStringList{"started 4", "a.bmp 1/4", "b.bmp 2/4", "c.bmp 3/4", "d.jpg 4/4 failed",
                                  "finished 3 copies"}));
    QCOMPARE(runner.Outcomes().size(), size_t{4});

    // The next batch starts afresh.
    events.clear();
    QVERIFY(runner.Start(settings));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.size(), 2);
    QCOMPARE(events.size(), 6);
    QCOMPARE(runner.Report().done, 4);
  }

  // A runner destroyed while its batch runs stops it and waits for it: the signals of
// the end reach a whole object, and what was written is whole.
  void destroyedWhileRunningStopsTheBatch() {
    const QString in = work_.filePath("many");
    QDir().mkpath(in);
    for (int i = 0; i < 30; ++i) WritePhoto(in + QStringLiteral("/p%1.bmp").arg(i));
    BatchSettings settings;
    settings.inputDir = in.toStdString();
    settings.outputDir = work_.filePath("many-out").toStdString();
    {
      CBatchRunner runner;
      QVERIFY(runner.Start(settings));
    }
    // Every file left is a whole copy: no temporary, nothing cut short.
    const QDir out(work_.filePath("many-out"));
    for (const QString& name : out.entryList(QDir::Files | QDir::Hidden)) {
      CRasterImage copy;
      QVERIFY2(copy.LoadFile(out.filePath(name).toLocal8Bit().constData(), FORMAT_BMP), qPrintable(name));
    }
  }
};

QTEST_GUILESS_MAIN(BatchRunnerTest)
#include "batch_runner_test.moc"
