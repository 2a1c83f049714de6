// The picture of a replay: an SVG of the inputs over time (foreground application, GPU
// utilization with its threshold, audio tracks, HWC and EGL states, settings and skipped
// callers) above one lane per rule with its verdict, and a legend.
//
// Every text's box is kept, and a label is placed only where it covers no other text: the
// settings take as many rows as they need, a name is shortened to fit its band.
#pragma once

#include <string>
#include <vector>

#include "Replay.h"

namespace oxa_replay {

// The area one text of the picture covers, as estimated from its font size.
struct PictureText {
    double x, y, width, height;
    std::string text;
    bool overlaps(const PictureText& other) const;
};

// The SVG of a replay; with `texts`, the box of every text on it.
std::string pictureSvg(const Replay& replay, std::vector<PictureText>* texts = nullptr);

// Writes the picture to `path`; false (with the reason on stderr) when it cannot.
bool writePicture(const std::string& path, Replay& replay);

// `text` with the characters that mean something in XML written as entities.
std::string xmlEscape(const std::string& text);

// `name` cut to at most `room` characters from its front, by whole dot-separated parts where
// it can ("..quorvel.racer", "..racer"): packages of one maker share their beginnings, and
// their ends tell them apart. Empty when not even two letters of its last part fit.
std::string shortName(const std::string& name, size_t room);

}  // namespace oxa_replay
