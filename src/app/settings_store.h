// The settings store: the window's batch values kept between runs as text values in
// the per-user QSettings store of organisation "Quernfold", application "Velmarin"
// (native format: a file under the user's configuration folder on Linux). It keeps no
// state; each operation opens the store, works and closes it. Window thread only.
//
// Stored are the seven described values and "keepmetadata" (true when missing, so a
// store written before the value existed keeps the photo information as the window's
// default does). The number of threads is not stored: the window uses every core.
#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <string>

#include "job/batch_settings.h"

// Reads the stored values into `values`; on the first start (no stored values yet) it
// first writes `values` as they stand (the defaults) and reads them back.
void LoadSettings(BatchSettings& values);
// Writes the values, in the order inputdirectory, outputdirectory, thumbdirectory,
// percent, thumbsize, quality, fast, keepmetadata.
void WriteSettings(const BatchSettings& values);

std::string ReadRegText(QSettings& key, const char* name);
// The "%d" scan: leading white space skipped, optional sign and digits taken, trailing
// text ignored; text without a number gives 0.
int32_t ReadRegInt(QSettings& key, const char* name);
// True exactly when the text is "true", ignoring letter case.
bool ReadRegBool(QSettings& key, const char* name);
void WriteRegText(QSettings& key, const char* name, const std::string& text);
void WriteRegInt(QSettings& key, const char* name, int32_t value);
void WriteRegBool(QSettings& key, const char* name, bool value);

// The "%d" scan on its own, for the store and its tests.
int32_t ScanDecimal(const std::string& text);
