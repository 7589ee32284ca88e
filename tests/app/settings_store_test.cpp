#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/settings_store.h"

// The store's rules on a temporary configuration folder.
class SettingsStoreTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir config_;
  QSettings Key() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quernfold"),
                     QStringLiteral("Velmarin"));
  }

 private slots:
  void init() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    QSettings key = Key();
    key.clear();
    key.sync();
    QFile::remove(key.fileName());
  }

  void firstStartWritesDefaults() {
    BatchSettings values;
    LoadSettings(values);
    QCOMPARE(values.inputDir, std::string());
    QCOMPARE(values.percent, 50);
    QCOMPARE(values.quality, 100);
    QCOMPARE(values.thumbSize, 100);
    QCOMPARE(values.fast, 0);
    QVERIFY(values.keepMetadata);
    QSettings key = Key();
    QVERIFY(key.fileName().startsWith(config_.path()));
    const QStringList expected{"inputdirectory", "outputdirectory", "thumbdirectory", "percent",
                               "thumbsize",      "quality",         "fast",     "keepmetadata"};
    for (const QString& name : expected) QVERIFY2(key.contains(name), qPrintable(name));
    QCOMPARE(key.value("percent").toString(), QStringLiteral("50"));
    QCOMPARE(key.value("thumbsize").toString(), QStringLiteral("100"));
    QCOMPARE(key.value("quality").toString(), QStringLiteral("100"));
    QCOMPARE(key.value("fast").toString(), QStringLiteral("false"));
    QCOMPARE(key.value("keepmetadata").toString(), QStringLiteral("true"));
    QCOMPARE(key.value("inputdirectory").toString(), QString());
  }

  void roundTrip() {
    BatchSettings out;
    out.inputDir = "/home/ada/Pictures/Été 2026";
    out.outputDir = "/tmp/out";
    out.thumbDir = "";
    out.percent = -7;
    out.thumbSize = 2000000000;
    out.quality = 250;
    out.fast = 1;
    out.keepMetadata = false;
    WriteSettings(out);
    BatchSettings in;
    LoadSettings(in);
    QCOMPARE(in.inputDir, out.inputDir);
    QCOMPARE(in.outputDir, out.outputDir);
    QCOMPARE(in.thumbDir, out.thumbDir);
    QCOMPARE(in.percent, -7);
    QCOMPARE(in.thumbSize, 2000000000);
    QCOMPARE(in.quality, 250);
    QCOMPARE(in.fast, 1);
    QVERIFY(!in.keepMetadata);
  }

  // "keepmetadata" reads as "fast" does, except that a missing or empty value keeps
  // the default (true): stores written before the value existed have none.
  void storedTextsReadAsTheScanReadsThem_data() {
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("fast");
    QTest::addColumn<int>("expectedPercent");
    QTest::addColumn<int>("expectedFast");
    QTest::addColumn<bool>("expectedKeep");
    QTest::newRow("zero is replaced") << "0" << "true" << 50 << 1 << true;
    QTest::newRow("empty") << "" << "TRUE" << 50 << 1 << true;
    QTest::newRow("no number") << "abc" << "True" << 50 << 1 << true;
    QTest::newRow("blank then number then text") << " 75xyz" << "1" << 75 << 0 << false;
    QTest::newRow("negative kept") << "-5" << "yes" << -5 << 0 << false;
    QTest::newRow("plus sign") << "+30" << "false" << 30 << 0 << false;
    QTest::newRow("missing") << "20" << QString() << 20 << 0 << true;
  }
  void storedTextsReadAsTheScanReadsThem() {
    QFETCH(QString, percent);
    QFETCH(QString, fast);
    QFETCH(int, expectedPercent);
    QFETCH(int, expectedFast);
    QFETCH(bool, expectedKeep);
    {
      QSettings key = Key();
      key.setValue("percent", percent);
      if (!fast.isNull()) {
        key.setValue("fast", fast);
        key.setValue("keepmetadata", fast);
      }
      key.setValue("quality", "-5");
      key.sync();
    }
    BatchSettings in;
    LoadSettings(in);
    QCOMPARE(in.percent, expectedPercent);
    QCOMPARE(in.fast, expectedFast);
    QCOMPARE(in.keepMetadata, expectedKeep);
    QCOMPARE(in.quality, -5);
    QCOMPARE(in.thumbSize, 100);  // missing value reads as 0, replaced
  }

  void scanDecimalClampsInsteadOfOverflowing() {
    QCOMPARE(ScanDecimal("99999999999999999999"), INT32_MAX);
    QCOMPARE(ScanDecimal("-99999999999999999999"), INT32_MIN);
    QCOMPARE(ScanDecimal("\t\n 12 34"), 12);
    QCOMPARE(ScanDecimal("-"), 0);
  }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
