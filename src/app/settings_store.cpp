#include "app/settings_store.h"

#include <QFileInfo>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {
QSettings::Format StoreFormat() { return QSettings::NativeFormat; }

void WriteAll(QSettings& key, const BatchSettings& v) {
  WriteRegText(key, "inputdirectory", v.inputDir);
  WriteRegText(key, "outputdirectory", v.outputDir);
  WriteRegText(key, "thumbdirectory", v.thumbDir);
  WriteRegInt(key, "percent", v.percent);
  WriteRegInt(key, "thumbsize", v.thumbSize);
  WriteRegInt(key, "quality", v.quality);
  WriteRegBool(key, "fast", v.fast != 0);
  WriteRegBool(key, "keepmetadata", v.keepMetadata);
  key.sync();
}
}  // namespace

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
  const QString text = key.value(QString::fromLatin1(name)).toString();
  std::string bytes = text.toStdString();
  // The text ends at its first zero byte, as a zero-terminated value would.
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

int32_t ReadRegInt(QSettings& key, const char* name) {
  const std::string text = ReadRegText(key, name);
  if (text.empty()) return 0;
  return ScanDecimal(text);
}

bool ReadRegBool(QSettings& key, const char* name) {
  return QString::fromStdString(ReadRegText(key, name)).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

void WriteRegText(QSettings& key, const char* name, const std::string& text) {
  key.setValue(QString::fromLatin1(name), QString::fromStdString(text));
}

void WriteRegInt(QSettings& key, const char* name, int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
  WriteRegText(key, name, buffer);
}

void WriteRegBool(QSettings& key, const char* name, bool value) {
  WriteRegText(key, name, value ? "true" : "false");
}

void WriteSettings(const BatchSettings& values) {
  QSettings key(StoreFormat(), QSettings::UserScope, QStringLiteral("Quernfold"), QStringLiteral("Velmarin"));
  WriteAll(key, values);
}

void LoadSettings(BatchSettings& values) {
  QSettings key(StoreFormat(), QSettings::UserScope, QStringLiteral("Quernfold"), QStringLiteral("Velmarin"));
  // First start: the store does not exist yet; write the values as they stand (the
  // defaults) so the user finds them there, then read them back like any start.
  if (!QFileInfo::exists(key.fileName()) && key.allKeys().isEmpty()) {
    WriteAll(key, values);
    if (key.status() != QSettings::NoError) return;
  }
  values.inputDir = ReadRegText(key, "inputdirectory");
  values.outputDir = ReadRegText(key, "outputdirectory");
  values.thumbDir = ReadRegText(key, "thumbdirectory");
  values.percent = ReadRegInt(key, "percent");
  values.quality = ReadRegInt(key, "quality");
  values.thumbSize = ReadRegInt(key, "thumbsize");
  values.fast = ReadRegBool(key, "fast") ? 1 : 0;
  values.keepMetadata = ReadRegText(key, "keepmetadata").empty() || ReadRegBool(key, "keepmetadata");
  if (values.percent == 0) values.percent = 50;
  if (values.thumbSize == 0) values.thumbSize = 100;
  if (values.quality == 0) values.quality = 100;
}
