/*
 * Tests the settings store's free functions against a user-scope native settings store whose path
 * is redirected into a temporary folder. Before each test, init points the store there and deletes
 * its file, so every test begins as a first start. Each test puts values in the store, either
 * through WriteSettings or directly through QSettings, reads them back with LoadSettings into a
 * WindowValues and compares. The tests cover defaults, round trips, how stored text is scanned,
 * the table of stored keys, and the conversion to BatchSettings through BatchOf.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/settings_store.h"
#include "codecs/format_table.h"

// The store's rules on a temporary configuration folder.
class SettingsStoreTest : public QObject {
  Q_OBJECT
 private:
  // One folder serves every test: its path stays fixed for the object's life, and the folder is
  // removed when the test object is destroyed.
  QTemporaryDir config_;
  // Builds a new QSettings on each call. The checks on key names below pass only if the store
  // under test opens the same organisation and application names.
  QSettings Key() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quernfold"),
                     QStringLiteral("Velmarin"));
  }

 private slots:
  void init() {
    // The path must be set before this function builds any QSettings, so that Key() opens a file
    // inside the temporary folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    QSettings key = Key();
    // Clearing, syncing and then deleting the file leaves LoadSettings with no file at all, as on
    // a first start.
    key.clear();
    key.sync();
    QFile::remove(key.fileName());
  }

  // On an empty store, LoadSettings both fills in the defaults and writes them back, which is why
  // the keys can be found in the store afterwards.
  void firstStartWritesDefaults() {
    WindowValues values;
    LoadSettings(values);
    QCOMPARE(values.inputDir, std::string());
    QCOMPARE(values.percent, 50);
    QCOMPARE(values.quality, 100);
    QCOMPARE(values.thumbSize, 100);
    QCOMPARE(values.fast, 0);
    QVERIFY(values.keepMetadata);
    QSettings key = Key();
    // Guards the redirect: without it, init would have cleared the settings of the user running
    // the tests.
    QVERIFY(key.fileName().startsWith(config_.path()));
    const QStringList expected{"inputdirectory", "outputdirectory", "thumbdirectory", "percent",
                               "thumbsize",      "quality",         "fast",     "keepmetadata"};
    for (const QString& name : expected) QVERIFY2(key.contains(name), qPrintable(name));
    // Numbers are stored as decimal text and booleans as "true" or "false".
    QCOMPARE(key.value("percent").toString(), QStringLiteral("50"));
    QCOMPARE(key.value("thumbsize").toString(), QStringLiteral("100"));
    QCOMPARE(key.value("quality").toString(), QStringLiteral("100"));
    QCOMPARE(key.value("fast").toString(), QStringLiteral("false"));
    QCOMPARE(key.value("keepmetadata").toString(), QStringLiteral("true"));
    QCOMPARE(key.value("inputdirectory").toString(), QString());
  }

  // The stored values lie outside the ranges the command line accepts (-7, 2000000000, 250), and
  // they come back unchanged, so loading does no range check. An empty thumbDir and a non-ASCII
  // path also survive.
  void roundTrip() {
    WindowValues out;
    out.inputDir = "/home/ada/Pictures/Été 2026";
    out.outputDir = "/tmp/out";
    out.thumbDir = "";
    out.percent = -7;
    out.thumbSize = 2000000000;
    out.quality = 250;
    out.fast = 1;
    out.keepMetadata = false;
    WriteSettings(out);
    WindowValues in;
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
    // The text in the "fast" column is stored under both "fast" and "keepmetadata", so one column
    // drives both results.
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("fast");
    QTest::addColumn<int>("expectedPercent");
    QTest::addColumn<int>("expectedFast");
    QTest::addColumn<bool>("expectedKeep");
    // Zero is treated as missing and replaced by 50. fast reads 1 only for "true" in any letter
    // case: "1" and "yes" give 0 and, for keepmetadata, false.
    QTest::newRow("zero is replaced") << "0" << "true" << 50 << 1 << true;
    QTest::newRow("empty") << "" << "TRUE" << 50 << 1 << true;
    QTest::newRow("no number") << "abc" << "True" << 50 << 1 << true;
    // Scanning skips the leading blank, reads 75 and stops at the first character that is not a
    // digit.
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
      // Only a null QString (the "missing" row) leaves both keys out. An empty string would still
      // be stored.
      if (!fast.isNull()) {
        key.setValue("fast", fast);
        key.setValue("keepmetadata", fast);
      }
      // The negative value checks that quality is read without range checks, like percent.
      key.setValue("quality", "-5");
      // The file must hold the values before LoadSettings opens its own QSettings, and the block
      // ends this object first.
      key.sync();
    }
    WindowValues in;
    LoadSettings(in);
    QCOMPARE(in.percent, expectedPercent);
    QCOMPARE(in.fast, expectedFast);
    QCOMPARE(in.keepMetadata, expectedKeep);
    QCOMPARE(in.quality, -5);
    QCOMPARE(in.thumbSize, 100);  // missing value reads as 0, replaced
  }

  // The table: every key once, lower case, the described seven first in their order;
  // each value written and read back through its row, and a value that is not one of
  // a choice's reads as the default.
  void everyValueOfTheTableRoundTrips() {
    const std::vector<StoredValue>& rows = StoredValues();
    const QStringList described{"inputdirectory", "outputdirectory", "thumbdirectory", "percent",
                                "thumbsize",      "quality",         "fast"};
    QStringList keys;
    for (const StoredValue& row : rows) {
      const QString key = QString::fromLatin1(row.key);
      // Each key must appear only once and be lower case. QVERIFY2 prints the key that fails.
      QVERIFY2(!keys.contains(key) && key == key.toLower(), row.key);
      keys << key;
    }
    QCOMPARE(keys.mid(0, 7), described);
    WindowValues out;
    out.moreOptions = true;
    out.sizeMode = "longedge";
    out.fitWidth = 800;
    out.fitHeight = 600;
    out.longEdge = 1234;
    out.targetWidth = 640;
    out.targetHeight = 480;
    out.noEnlarge = true;
    out.outputFormat = FormatFromName("avif");
    out.filter = "catmull-rom";
    out.suffix = "_small";
    out.recursive = true;
    out.allFormats = true;
    out.skipExisting = true;
    out.sizesText = "1600,300x300";
    out.sizeSuffix = "-{size}";
    out.thumbFormat = FormatFromName("webp");
    out.thumbQuality = 70;
    WriteSettings(out);
    // After a full write the store holds exactly one entry per table row, so nothing is written
    // outside the table.
    QCOMPARE(Key().allKeys().size(), keys.size());
    WindowValues in;
    LoadSettings(in);
    QVERIFY(in.moreOptions);
    QCOMPARE(in.sizeMode, std::string("longedge"));
    QCOMPARE(in.fitWidth, 800);
    QCOMPARE(in.fitHeight, 600);
    QCOMPARE(in.longEdge, 1234);
    QCOMPARE(in.targetWidth, 640);
    QCOMPARE(in.targetHeight, 480);
    QVERIFY(in.noEnlarge && in.recursive && in.allFormats && in.skipExisting);
    QCOMPARE(in.outputFormat, FormatFromName("avif"));
    // The format is stored by its name, not by its number.
    QCOMPARE(Key().value("format").toString(), QStringLiteral("avif"));
    QCOMPARE(in.filter, std::string("catmull-rom"));
    QCOMPARE(in.suffix, std::string("_small"));
    QCOMPARE(in.sizesText, std::string("1600,300x300"));
    QCOMPARE(in.sizeSuffix, std::string("-{size}"));
    QCOMPARE(in.thumbFormat, FormatFromName("webp"));
    QCOMPARE(Key().value("thumbformat").toString(), QStringLiteral("webp"));
    QCOMPARE(in.thumbQuality, 70);
    // With the rule "longedge", only longEdge reaches the batch. The other size fields stay 0 and
    // percent keeps the BatchSettings default.
    const BatchSettings batch = BatchOf(in);
    QCOMPARE(batch.longEdge, 1234);
    QCOMPARE(batch.fitWidth + batch.fitHeight + batch.targetWidth + batch.targetHeight, 0);
    QCOMPARE(batch.percent, BatchSettings().percent);
    QVERIFY(batch.sizes.empty() && batch.sizeSuffix.empty());  // only with the rule "sizes"
    // Under "sizes", BatchOf parses "1600,300x300" into two entries, sets longEdge to 0 and leaves
    // error empty.
    in.sizeMode = "sizes";
    std::string error;
    const BatchSettings several = BatchOf(in, &error);
    QCOMPARE(error, std::string());
    QCOMPARE(several.sizes.size(), size_t{2});
    QCOMPARE(several.longEdge, 0);
    QCOMPARE(several.sizeSuffix, std::string("-{size}"));
    in.fast = 1;
    QCOMPARE(BatchOf(in).filter, BatchSettings().filter);  // "Do It Fast" is --fast alone

    {
      // These values are not among their choices. Each reads back as the default, except "format",
      // which reads as -1. The "0" for longedge is replaced as zero always is.
      QSettings key = Key();
      key.setValue("sizemode", "huge");
      key.setValue("filter", "sinc");
      key.setValue("format", "gif");  // read, never written as a copy
      key.setValue("longedge", "0");
      key.setValue("thumbformat", "tif");  // a copy format, never a thumbnail's
      key.sync();
    }
    WindowValues fallback;
    LoadSettings(fallback);
    const WindowValues defaults;
    QCOMPARE(fallback.sizeMode, defaults.sizeMode);
    QCOMPARE(fallback.filter, defaults.filter);
    QCOMPARE(fallback.outputFormat, -1);
    QCOMPARE(fallback.longEdge, defaults.longEdge);
    QCOMPARE(fallback.thumbFormat, defaults.thumbFormat);
  }

  void scanDecimalClampsInsteadOfOverflowing() {
    // Out-of-range digit strings clamp to the int32 limits instead of wrapping.
    QCOMPARE(ScanDecimal("99999999999999999999"), INT32_MAX);
    QCOMPARE(ScanDecimal("-99999999999999999999"), INT32_MIN);
    // Leading tabs, newlines and spaces are skipped, and the scan stops at the space after 12.
    QCOMPARE(ScanDecimal("\t\n 12 34"), 12);
    QCOMPARE(ScanDecimal("-"), 0);
  }
};

// Builds main with a core application only, since QSettings needs no GUI. The moc include is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
