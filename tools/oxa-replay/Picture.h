// The picture of a replay: an SVG of the inputs over time (foreground application, GPU
// utilization, audio tracks, HWC and EGL states, settings and skipped callers) above one lane
// per rule with its verdict.
#pragma once

#include <string>

#include "Replay.h"

namespace oxa_replay {

// Writes the picture to `path`; false (with the reason on stderr) when it cannot.
bool writePicture(const std::string& path, Replay& replay);

// `text` with the characters that mean something in XML written as entities.
std::string xmlEscape(const std::string& text);

}  // namespace oxa_replay
