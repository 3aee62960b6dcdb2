// The still picture behind VideoEngine::SaveFrameImage.
#pragma once

#include "engines/video/clip_source.h"

#include <QString>

#include <string>

namespace tevarro::media {

// The picture on screen at `time` seconds of `file` (0.0: the first
// picture), letterboxed to width x height, as a baseline JPEG of at most a
// few KiB. Synchronous and bounded in time. False with `error` set when the
// file cannot be read or the picture cannot be made.
bool MakeStillImage(const QString& file, double time, int width, int height, std::string* jpeg,
                    std::string* error);

// Writes `jpeg` to a new temporary file beside `image` ("<image>.part", or
// "<image>.<n>.part"), created exclusively and never through a link, ready
// to be moved to `image` by an encode. The result's error is set when it
// could not be written; nothing is left then.
PendingStill WriteStillBeside(const QString& image, const std::string& jpeg);

}  // namespace tevarro::media
