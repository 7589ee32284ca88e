// Several copies of a photo from one decode (--sizes): the sizes as typed, and the
// settings each copy is made, named, checked and recorded with, so that every rule the
// batch has for its one copy (names, folder layout, clashes, --skip-existing records,
// sizes in the report) applies to each copy alike.
//
// Plain functions over values; any thread.
#pragma once

#include <string>
#include <vector>

#include "job/batch_settings.h"

// The sizes of "2048,1024,400x400": a number is a long edge, WxH a box, each from 1 to
// 100000 and named once. False with the reason when the text is not such a list.
bool ParseCopySizes(const std::string& text, std::vector<BatchSettings::CopySize>* sizes, std::string* error);

// The settings of each copy a photo gets, in order: the batch's own when it names no
// sizes; otherwise one per size, that size as its only one and as its size rule, with
// the output folder's sub-folder of the size's name (or, with sizeSuffix, the output
// folder and the pattern added to the suffix). A copy made with these settings is the
// copy a batch of them alone makes, byte for byte.
std::vector<BatchSettings> CopySettingsOf(const BatchSettings& settings);

// The name of the copy's size when the settings are one size's (CopySettingsOf), else
// empty.
std::string CopySizeName(const BatchSettings& settings);

// What is wrong with the sizes of these settings, as the messages of ValidateJobSettings
// (null when nothing is): another size rule beside them, a size out of range or named
// twice, a sizeSuffix without sizes or without "{size}" or with a '/'.
const char* CopySizesRefusal(const BatchSettings& settings);
