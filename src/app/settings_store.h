// The settings store: the window's values kept between runs as text values in the
// per-user QSettings store of organisation "Quernfold", application "Velmarin" (native
// format: a file under the user's configuration folder on Linux). It keeps no state;
// each operation opens the store, works and closes it. Window thread only.
//
// StoredValues() is the one table of what is stored: each value's key, the member of
// WindowValues it holds and how it is written; its default is the member's initial
// value in a fresh WindowValues. The seven described values come first, in their
// writing order, then "keepmetadata" and the values of "More options". A value that
// "More options" shows also carries its label there, so adding an option is its member
// in BatchSettings and one row here.
#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "job/batch_settings.h"

// Everything the window keeps: the batch's values and the window's own. The size
// fields of BatchSettings hold the numbers last chosen for each size rule (so switching
// rules keeps them); sizeMode says which one a batch uses (BatchOf).
struct WindowValues : BatchSettings {
  WindowValues();
  bool moreOptions = false;          // "More options" open
  std::string sizeMode = "percent";  // one of SizeModes()
  std::string sizesText = "2048,1024,400x400";  // "sizes": the list as typed (ParseCopySizes)
  std::string maxBytesText;  // the largest copy as typed ("300K", ParseByteCount); empty: no limit
};

// The size rules "More options" offers, as {stored name, label}: "percent" (the
// "Resize By %" field), "fit" (inside W x H), "longedge", "width", "height", "sizes"
// (several copies, each at its own size).
const std::vector<std::pair<std::string, std::string>>& SizeModes();

// The values a batch runs with: the size rule of sizeMode alone (the others' numbers
// cleared; a rule other than percent leaves percent at its default, as the command
// line does when another rule is given); with "Do It Fast" the filter at its default,
// as --fast alone gives it. With "sizes", a list that does not parse
// leaves the sizes empty and puts the command line's reason into `error`. A largest
// copy that does not parse is -1, which ValidateJobSettings refuses.
BatchSettings BatchOf(const WindowValues& values, std::string* error = nullptr);

enum class StoredKind {
  kText,    // the text as it stands; the default when it was never stored
  kNumber,  // "%d"; missing, empty, unreadable or 0 reads as the default
  kFlag,    // "true" or "false"; missing or empty reads as the default, else true exactly for "true" (any case)
  kChoice,  // one of choices(); anything else reads as the default
  kFormat,  // a format code written as its name (FormatName), empty for "each keeps its own" (-1)
};

using StoredMember =
    std::variant<std::string WindowValues::*, int32_t WindowValues::*, bool WindowValues::*>;

struct StoredValue {
  const char* key;  // lower case
  StoredKind kind;
  StoredMember member;
  // "More options": the check box's text, or the label before the field. Null for the
  // values the window places itself.
  const char* label = nullptr;
  // kChoice and kFormat: {stored text, text shown}, in the order shown.
  std::vector<std::pair<std::string, std::string>> (*choices)() = nullptr;
  int32_t low = 0, high = 0;  // kNumber shown in "More options": its range
  const char* tip = nullptr;  // the tool tip, the command line's option named
};

// Every stored value, in writing order.
const std::vector<StoredValue>& StoredValues();
// The row of `key`, or null.
const StoredValue* FindStoredValue(const std::string& key);

// Reads the stored values into `values`; on the first start (no stored values yet) it
// first writes `values` as they stand (the defaults) and reads them back.
void LoadSettings(WindowValues& values);
// Writes every value of the table, in its order.
void WriteSettings(const WindowValues& values);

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
