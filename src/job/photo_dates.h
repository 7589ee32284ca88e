// The times a photo's copies and thumbnail carry (--keep-dates, --date-from-exif): the
// photo file's own access and modification times, or the moment the photo was taken as
// its EXIF says (DateTimeOriginal, with OffsetTimeOriginal where the camera wrote it,
// else read as local time). Set on each file before it is renamed into place
// (CReplacingFile::SetTimes), so it never shows under its name with the time of its
// writing.
//
// Plain functions; any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/batch_settings.h"

// The moment an EXIF block (a TIFF header and its directories) says the photo was
// taken: the EXIF directory's DateTimeOriginal ("YYYY:MM:DD HH:MM:SS"), at its
// OffsetTimeOriginal ("+HH:MM") when present (*with_offset then true), else as local
// time. False when the block holds no such date or one that is no moment (blank, zeros,
// out of range). Every offset is checked against the block's size.
bool ExifTakenTime(const std::vector<uint8_t>& exif, struct timespec* when, bool* with_offset = nullptr);

// The times the targets of one photo get, or none.
struct TargetTimes {
  bool set = false;
  struct timespec times[2] = {};  // access, modification (futimens order)
  int refused = 0;  // set by the writers: the errno of a file system that refused them
};

// The note for a photo whose targets were written but not given their times
// (TargetTimes::refused): "dates not kept: <reason>".
std::string TimesRefusedNote(int refused);

// The times for the photo at `source` under `settings`: none unless keepDates or
// dateFromExif; the photo file's access and modification times, or with dateFromExif
// the EXIF moment of `exif` for both. A photo without a usable EXIF date keeps its
// file's times and *note says so.
TargetTimes TimesForTargets(const BatchSettings& settings, const std::string& source, const std::vector<uint8_t>* exif,
                            std::string* note);
