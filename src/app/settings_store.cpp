/*
 * Saves and loads the window's values as text in a per-user QSettings store, driven by the
 * StoredValues table, where each row gives a key, a kind and a pointer to a WindowValues member.
 * WriteValue and ReadValue switch first on the member's type in the variant, then on the row's
 * kind. WriteAll walks the table in order and syncs. LoadSettings seeds a store that does not
 * exist yet before reading every row back. BatchOf turns window values into batch values, and the
 * choice builders feed the lists that "More options" shows.
 */
#include "app/settings_store.h"

#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "codecs/format_table.h"
#include "image/convolve.h"
#include "job/copy_sizes.h"
#include "job/fit_bytes.h"
#include "job/thumbnail_maker.h"

namespace {
// Write and load both take the format from here, so they always open the same store.
QSettings::Format StoreFormat() { return QSettings::NativeFormat; }

// The stored text and the shown text are both the filter's own name.
std::vector<std::pair<std::string, std::string>> FilterChoices() {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const std::string& name : FilterNames()) choices.emplace_back(name, name);
  return choices;
}

// The leading empty stored text matches what WriteValue writes for a negative format code, so -1
// round-trips as "Same as the photo".
std::vector<std::pair<std::string, std::string>> FormatChoices() {
  std::vector<std::pair<std::string, std::string>> choices{{"", "Same as the photo"}};
  for (const std::string& name : CopyFormatNames()) {
    choices.emplace_back(name, FindImageFormat(FormatFromName(name))->label);
  }
  return choices;
}

// Unlike FormatChoices there is no empty entry, so a thumbnail format read back is always a named
// one.
std::vector<std::pair<std::string, std::string>> ThumbFormatChoices() {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const std::string& name : ThumbnailFormatNames()) {
    choices.emplace_back(name, FindImageFormat(FormatFromName(name))->label);
  }
  return choices;
}

std::vector<std::pair<std::string, std::string>> SizeModeChoices() { return SizeModes(); }

// Compares against the stored text, not the shown one, and is case-sensitive: "Percent" does not
// match "percent".
bool IsChoice(const StoredValue& row, const std::string& text) {
  const auto choices = row.choices();
  return std::any_of(choices.begin(), choices.end(), [&](const auto& c) { return c.first == text; });
}

// Int members split three ways by kind: a flag as "true"/"false", a format as its name (empty when
// negative), anything else as decimal text.
void WriteValue(QSettings& key, const StoredValue& row, const WindowValues& v) {
  if (const auto* text = std::get_if<std::string WindowValues::*>(&row.member)) {
    WriteRegText(key, row.key, v.*(*text));
  } else if (const auto* number = std::get_if<int32_t WindowValues::*>(&row.member)) {
    if (row.kind == StoredKind::kFlag) WriteRegBool(key, row.key, v.*(*number) != 0);
    else if (row.kind == StoredKind::kFormat) WriteRegText(key, row.key, v.*(*number) < 0 ? "" : FormatName(v.*(*number)));
    else WriteRegInt(key, row.key, v.*(*number));
  } else {
    WriteRegBool(key, row.key, v.*std::get<bool WindowValues::*>(row.member));
  }
}

// The defaults come from a fresh WindowValues, so they include the size numbers set by its
// constructor.
void ReadValue(QSettings& key, const StoredValue& row, WindowValues& v) {
  static const WindowValues defaults;
  const std::string text = ReadRegText(key, row.key);
  if (const auto* member = std::get_if<std::string WindowValues::*>(&row.member)) {
    // A text that was never stored takes its default (empty for the described folders).
    const bool taken = row.kind == StoredKind::kChoice ? IsChoice(row, text) : key.contains(QString::fromLatin1(row.key));
    v.*(*member) = taken ? text : defaults.*(*member);
  } else if (const auto* number = std::get_if<int32_t WindowValues::*>(&row.member)) {
    int32_t value = 0;
    if (row.kind == StoredKind::kFlag) {
      // Missing or empty text gives the default; any other text is true only for "true".
      value = text.empty() ? defaults.*(*number) : (ReadRegBool(key, row.key) ? 1 : 0);
    } else if (row.kind == StoredKind::kFormat) {
      value = !text.empty() && IsChoice(row, text) ? FormatFromName(text) : defaults.*(*number);
    } else {
      // Unreadable text and zero both scan to 0, and 0 means the default. For example, "abc" or
      // "0" stored under "thumbquality" reads back as the default, while "-5" stays -5.
      value = text.empty() ? 0 : ScanDecimal(text);
      if (value == 0) value = defaults.*(*number);
    }
    v.*(*number) = value;
  } else {
    const auto member = std::get<bool WindowValues::*>(row.member);
    v.*member = text.empty() ? defaults.*member : ReadRegBool(key, row.key);
  }
}

// sync() flushes the store now, so LoadSettings can check status() for a failed write.
void WriteAll(QSettings& key, const WindowValues& v) {
  for (const StoredValue& row : StoredValues()) WriteValue(key, row, v);
  key.sync();
}
}  // namespace

// These values double as the defaults ReadValue falls back to for the size numbers.
WindowValues::WindowValues() {
  // The numbers each size rule starts with in "More options".
  fitWidth = 1920;
  fitHeight = 1080;
  longEdge = 2048;
  targetWidth = 1920;
  targetHeight = 1080;
}

// The order here is the order of the size-mode list, since SizeModeChoices returns this vector.
const std::vector<std::pair<std::string, std::string>>& SizeModes() {
  static const std::vector<std::pair<std::string, std::string>> modes{
      {"percent", "Percent (Resize By %)"}, {"fit", "Fit inside"}, {"longedge", "Long edge"},
      {"width", "Width"},                   {"height", "Height"},
      {"sizes", "Several sizes"}};
  return modes;
}

// Only the chosen rule keeps its numbers. For example, mode "longedge" with longEdge 2048 and
// fitWidth 1920 gives longEdge 2048, fit 0 x 0, both targets 0 and percent at its default.
BatchSettings BatchOf(const WindowValues& values, std::string* error) {
  BatchSettings batch = values;
  const BatchSettings plain;
  const std::string& mode = values.sizeMode;
  if (mode != "percent") batch.percent = plain.percent;
  if (mode != "fit") batch.fitWidth = batch.fitHeight = 0;
  if (mode != "longedge") batch.longEdge = 0;
  if (mode != "width") batch.targetWidth = 0;
  if (mode != "height") batch.targetHeight = 0;
  // "Do It Fast" scales by nearest neighbour whatever the filter; the batch gets what
  // the command line's --fast gives, so both record their copies alike.
  if (values.fast != 0) batch.filter = plain.filter;
  // Empty text means no limit (0); any other text goes to ParseByteCount.
  batch.maxBytes = values.maxBytesText.empty() ? 0 : ParseByteCount(values.maxBytesText);
  // Cleared first so that sizes only ever come from ParseCopySizes in "sizes" mode.
  batch.sizes.clear();
  if (mode != "sizes") {
    // Outside "sizes" the name pattern is dropped, so it cannot change single-copy names.
    batch.sizeSuffix.clear();
  } else {
    std::string reason;
    // The reason is passed on only when the parse fails and the caller gave somewhere to put it.
    if (!ParseCopySizes(values.sizesText, &batch.sizes, &reason) && error != nullptr) *error = reason;
  }
  return batch;
}

const std::vector<StoredValue>& StoredValues() {
  using K = StoredKind;
  using W = WindowValues;
  // Built once on first call, so every StoredValue pointer handed out stays valid for the
  // program's life. Rows without a label are placed by the window itself, not by "More options".
  static const std::vector<StoredValue> rows{
      // The described seven, in their writing order.
      {"inputdirectory", K::kText, &W::inputDir},
      {"outputdirectory", K::kText, &W::outputDir},
      {"thumbdirectory", K::kText, &W::thumbDir},
      {"percent", K::kNumber, &W::percent},
      {"thumbsize", K::kNumber, &W::thumbSize},
      {"quality", K::kNumber, &W::quality},
      {"fast", K::kFlag, &W::fast},
      {"keepmetadata", K::kFlag, &W::keepMetadata},
      // "More options". The size rule and its numbers are one composite field there.
      {"moreoptions", K::kFlag, &W::moreOptions},
      {"sizemode", K::kChoice, &W::sizeMode, nullptr, SizeModeChoices},
      {"fitwidth", K::kNumber, &W::fitWidth},
      {"fitheight", K::kNumber, &W::fitHeight},
      {"longedge", K::kNumber, &W::longEdge},
      {"width", K::kNumber, &W::targetWidth},
      {"height", K::kNumber, &W::targetHeight},
      {"sizes", K::kText, &W::sizesText},
      {"sizesuffix", K::kText, &W::sizeSuffix},
      {"noenlarge", K::kFlag, &W::noEnlarge, "&Never enlarge", nullptr, 0, 0,
       "A size larger than the photo gives the photo's size (--no-enlarge)"},
      {"format", K::kFormat, &W::outputFormat, "&Format", FormatChoices, 0, 0,
       "Write every copy in this format, its extension replaced (--format)"},
      {"filter", K::kChoice, &W::filter, "Fi&lter", FilterChoices, 0, 0,
       "area averages (bilinear where it enlarges); lanczos3, mitchell and catmull-rom are sharper; "
       "\"Do It Fast\" always scales by nearest neighbour (--filter)"},
      {"suffix", K::kText, &W::suffix, "S&uffix", nullptr, 0, 0,
       "Added to each copy's name before its extension (--suffix)"},
      {"maxbytes", K::kText, &W::maxBytesText, "L&argest file", nullptr, 0, 0,
       "Each JPEG, WebP and AVIF copy at the highest quality up to the JPEG quality whose file fits, such as "
       "300K or 2M; empty: no limit (--max-bytes)"},
      {"thumbformat", K::kFormat, &W::thumbFormat, "&Thumbnail format", ThumbFormatChoices, 0, 0,
       "The thumbnails' format, their extension following it (--thumb-format)"},
      {"thumbquality", K::kNumber, &W::thumbQuality, "Thumbnail &quality", nullptr, 1, 100,
       "Quality of JPEG and WebP thumbnails, 1 to 100 (--thumb-quality)"},
      {"recursive", K::kFlag, &W::recursive, "&Include subfolders", nullptr, 0, 0,
       "Walk sub-folders too, mirrored below the output and thumbnail folders (--recursive)"},
      {"allformats", K::kFlag, &W::allFormats, "Take &every photo format", nullptr, 0, 0,
       "Also the photos in every other format Velmarin reads, not only JPEG, PNG and BMP (--all-formats)"},
      {"maxbytesshrink", K::kFlag, &W::maxBytesShrink, "Shrin&k what does not fit", nullptr, 0, 0,
       "With a largest file: a copy that does not fit at quality 1 is made 10 % smaller at a time until it fits "
       "(--max-bytes-shrink)"},
      {"striplocation", K::kFlag, &W::stripLocation, "Lea&ve out where it was taken", nullptr, 0, 0,
       "With \"Keep photo information\": everything but the GPS position and place names (--strip-location)"},
      {"keepdates", K::kFlag, &W::keepDates, "Keep the photo's &dates", nullptr, 0, 0,
       "Each copy and thumbnail gets the photo file's access and modification times (--keep-dates)"},
      {"datefromexif", K::kFlag, &W::dateFromExif, "Date &when taken", nullptr, 0, 0,
       "Each copy and thumbnail gets the time the photo was taken, from its EXIF; a photo without one keeps its "
       "file's time, with a note (--date-from-exif)"},
      {"skipexisting", K::kFlag, &W::skipExisting, "Skip copies made &before", nullptr, 0, 0,
       "Keep a copy or thumbnail an earlier run made from the same unchanged photo with the same settings "
       "(--skip-existing)"},
      {"copyunchanged", K::kFlag, &W::copyUnchanged, "Cop&y what already fits", nullptr, 0, 0,
       "With \"Never enlarge\": a photo already within the size, in the copy's format and upright, is copied "
       "byte for byte instead of encoded again (--copy-unchanged)"},
  };
  return rows;
}

// A linear, exact, case-sensitive match against the lower-case keys.
const StoredValue* FindStoredValue(const std::string& key) {
  for (const StoredValue& row : StoredValues()) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

// Trace: "  -42abc" skips the spaces, takes the sign, reads 42, stops at 'a' and returns -42. "+"
// alone or "x" returns 0.
int32_t ScanDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  // Digits beyond the 32-bit range stop growing the value rather than overflowing it.
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string ReadRegText(QSettings& key, const char* name) {
  // A missing key gives an empty QString, so absent and stored-empty both read as "".
  const QString text = key.value(QString::fromLatin1(name)).toString();
  std::string bytes = text.toStdString();
  // The text ends at its first zero byte, as a zero-terminated value would.
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

int32_t ReadRegInt(QSettings& key, const char* name) {
  const std::string text = ReadRegText(key, name);
  // The empty check is explicit here, though ScanDecimal would also give 0 for it.
  if (text.empty()) return 0;
  return ScanDecimal(text);
}

bool ReadRegBool(QSettings& key, const char* name) {
  // Only "true" in any letter case counts; "1" and "yes" read as false.
  return QString::fromStdString(ReadRegText(key, name)).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

void WriteRegText(QSettings& key, const char* name, const std::string& text) {
  key.setValue(QString::fromLatin1(name), QString::fromStdString(text));
}

void WriteRegInt(QSettings& key, const char* name, int32_t value) {
  // 16 bytes fit the longest value, "-2147483648", with its terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
  WriteRegText(key, name, buffer);
}

void WriteRegBool(QSettings& key, const char* name, bool value) {
  WriteRegText(key, name, value ? "true" : "false");
}

void WriteSettings(const WindowValues& values) {
  // The QSettings object closes the store when the function returns; no state is kept between
  // calls.
  QSettings key(StoreFormat(), QSettings::UserScope, QStringLiteral("Quernfold"), QStringLiteral("Velmarin"));
  WriteAll(key, values);
}

void LoadSettings(WindowValues& values) {
  QSettings key(StoreFormat(), QSettings::UserScope, QStringLiteral("Quernfold"), QStringLiteral("Velmarin"));
  // First start: the store does not exist yet; write the values as they stand (the
  // defaults) so the user finds them there, then read them back like any start.
  if (!QFileInfo::exists(key.fileName()) && key.allKeys().isEmpty()) {
    WriteAll(key, values);
    // If the first write failed, `values` stays as it was given instead of being read back from a
    // store that may be incomplete.
    if (key.status() != QSettings::NoError) return;
  }
  // Every row is read, so a key missing from an older store takes its default by ReadValue's
  // rules.
  for (const StoredValue& row : StoredValues()) ReadValue(key, row, values);
}
