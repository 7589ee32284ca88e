/*
 * Turns a typed list of sizes into CopySize values and expands a batch's settings into one
 * BatchSettings per copy, each with that size as its only size rule. Every size gets a canonical
 * name from its numbers, and that name becomes the copy's sub-folder or replaces "{size}" in the
 * suffix pattern. ParseCopySizes and CopySizesRefusal apply the same range and unique-name rules.
 * ParseCopySizes works on text, while CopySizesRefusal checks settings that may have been built by
 * other code.
 */
#include "job/copy_sizes.h"

#include <cstdio>
#include <set>

#include "job/path_helpers.h"
#include "job/resize_job.h"

namespace {

constexpr char kSizeField[] = "{size}";

bool SideInRange(int32_t side) { return side >= 1 && side <= kLargestSide; }

// The size's name with a leading "+" or zeros dropped: what its folder is called.
std::string NameOf(const BatchSettings::CopySize& size) {
  // A long edge is named by its number alone, and a box by "WxH". So "+2048" and "02048" both
  // parse to 2048 and are both named "2048".
  if (size.longEdge > 0) return std::to_string(size.longEdge);
  return std::to_string(size.fitWidth) + "x" + std::to_string(size.fitHeight);
}

}  // namespace

bool ParseCopySizes(const std::string& text, std::vector<BatchSettings::CopySize>* sizes, std::string* error) {
  sizes->clear();
  std::set<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    BatchSettings::CopySize size;
    int a = 0, b = 0;
    char separator = 0, rest = 0;
    // Fields is 1 for a bare number and 3 for "400x400". Anything after the last number fills
    // `rest` and makes it 4, so the item is refused. An empty item, as from ",," or a trailing
    // comma, makes sscanf return EOF and is refused too.
    const int fields = std::sscanf(item.c_str(), "%d%c%d%c", &a, &separator, &b, &rest);
    if (fields == 1 && SideInRange(a)) {
      size.longEdge = a;
    } else if (fields == 3 && (separator == 'x' || separator == 'X') && SideInRange(a) && SideInRange(b)) {
      size.fitWidth = a;
      size.fitHeight = b;
    } else {
      *error = "each size is a long edge N or a box WxH with whole numbers from 1 to " +
               std::to_string(kLargestSide) + " (e.g. 2048,1024,400x400), not '" + item + "'";
      return false;
    }
    size.name = NameOf(size);
    // Two items are duplicates when their canonical names match, so "2048,02048" is refused
    // because both are named "2048".
    if (!names.insert(size.name).second) {
      *error = "the size " + size.name + " is named twice";
      return false;
    }
    sizes->push_back(size);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::vector<BatchSettings> CopySettingsOf(const BatchSettings& settings) {
  if (settings.sizes.empty()) return {settings};
  std::vector<BatchSettings> each;
  for (const BatchSettings::CopySize& size : settings.sizes) {
    BatchSettings one = settings;
    one.sizes = {size};
    one.longEdge = size.longEdge;
    one.fitWidth = size.fitWidth;
    one.fitHeight = size.fitHeight;
    // The exact width and height rules are cleared so that only this size decides the copy's
    // dimensions.
    one.targetWidth = one.targetHeight = 0;
    if (settings.sizeSuffix.empty()) {
      // With no output folder there are no copies, so no sub-folder is joined.
      if (!settings.outputDir.empty()) one.outputDir = JoinPath(settings.outputDir, size.name, "");
    } else {
      std::string suffix = settings.sizeSuffix;
      for (size_t at = suffix.find(kSizeField); at != std::string::npos;
           at = suffix.find(kSizeField, at + size.name.size())) {
        suffix.replace(at, sizeof kSizeField - 1, size.name);
      }
      one.suffix += suffix;
    }
    each.push_back(std::move(one));
  }
  return each;
}

std::string CopySizeName(const BatchSettings& settings) {
  // Only a settings value that holds exactly one size, as CopySettingsOf produces, has a size
  // name.
  return settings.sizes.size() == 1 ? settings.sizes.front().name : std::string();
}

const char* CopySizesRefusal(const BatchSettings& settings) {
  if (settings.sizes.empty()) return settings.sizeSuffix.empty() ? nullptr : kMessageSizeSuffix;
  if (settings.fitWidth > 0 || settings.fitHeight > 0 || settings.longEdge > 0 || settings.targetWidth > 0 ||
      settings.targetHeight > 0) {
    return kMessageSizesWithRule;
  }
  std::set<std::string> names;
  for (const BatchSettings::CopySize& size : settings.sizes) {
    const bool edge = SideInRange(size.longEdge) && size.fitWidth == 0 && size.fitHeight == 0;
    const bool box = size.longEdge == 0 && SideInRange(size.fitWidth) && SideInRange(size.fitHeight);
    // Each size must be either an edge or a box, never both. Its name must equal its canonical
    // name and must not repeat.
    if ((!edge && !box) || size.name != NameOf(size) || !names.insert(size.name).second) return kMessageSizesRange;
  }
  if (!settings.sizeSuffix.empty() &&
      (settings.sizeSuffix.find(kSizeField) == std::string::npos ||
       settings.sizeSuffix.find('/') != std::string::npos)) {
    return kMessageSizeSuffix;
  }
  return nullptr;
}
