// What `velmarin-cli resize --dry-run` prints about each photo: its copy and thumbnail
// with their sizes, the targets kept and the notes. The records themselves, and the
// JSON report, are the job's (job/json_report.h).
//
// A plain function over values; it runs on the main thread.
#pragma once

#include <string>

#include "job/json_report.h"

// The dry run's lines for one photo: its copy and thumbnail with their sizes, the
// targets kept and the notes, each ending in a line feed.
std::string DryRunLines(const PhotoRecord& record);
