// The values one batch runs with: the one settings type the job, the settings store,
// the window and the command line share, so a value added here reaches them all.
//
// Plain values with no behaviour; a copy belongs to whoever holds it, and the job
// takes its own copy at its start, so the caller may change or drop its settings as
// soon as the batch has been started.
#pragma once

#include <cstdint>
#include <string>

class IJobOwner;

struct BatchSettings {
  std::string inputDir;   // folder whose photos are processed
  std::string outputDir;  // folder that receives the scaled copies; empty: no copies
  int32_t percent = 50;   // new size as a percentage of the old one; over 100 enlarges
  int32_t fast = 0;       // 1: the fast (nearest-neighbour) scaling; 0: the smooth one
  std::string thumbDir;   // folder that receives the thumbnails; empty: no thumbnails
  int32_t thumbSize = 100;  // edge of the square box each thumbnail fits in
  int32_t quality = 100;    // JPEG quality of the copies, 1..100
  bool keepMetadata = true;  // the copies keep the photo's information (camera, date, colour profile)
  int32_t jobs = 0;          // photos run side by side; 0: one per core this process may use
};

// The settings together with who hears about the batch. The owner is not a value the
// user sets, so it travels beside the settings rather than among them.
struct JobSettings : BatchSettings {
  IJobOwner* owner = nullptr;
};
