// What the engine hands the jobs that read a clip: a stretch of a file, and
// a thumbnail waiting to follow its video into place.
#pragma once

#include "engines/video/file_io.h"

#include <QString>

#include <memory>
#include <string>

namespace tevarro::media {

struct ClipSource {
    QString file;
    double start = 0.0;  // seconds from the start of the file
    double stop = 0.0;
};

// A thumbnail already written to a temporary file, to be moved to its own
// name right after the output is in place (so there is never a thumbnail
// without its video), or the reason it could not be made.
struct PendingStill {
    std::shared_ptr<WorkFile> work;  // written and synced; null when it failed
    std::string final;  // the file system's bytes
    std::string error;  // set: the encode fails with this reason
    bool set = false;
};

}  // namespace tevarro::media
