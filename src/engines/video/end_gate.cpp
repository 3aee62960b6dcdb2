/*
 * Keeps the end of the output and the picture's encoded position under one mutex; each setter
 * changes state under the lock and notifies after releasing it, and each waiter re-checks its
 * condition, abort included, on every wake.
 */
#include "engines/video/end_gate.h"

namespace tevarro::media {

void EndGate::SetEnd(int64_t frames, int64_t samples)
{
    {
        std::lock_guard lock(mutex_);
        endKnown_ = true;
        endFrames_ = frames;
        endSamples_ = samples;
    }
    changed_.notify_all();
}

bool EndGate::WaitForEnd(int64_t* frames, int64_t* samples)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return endKnown_ || *abort_; });
    *frames = endFrames_;
    *samples = endSamples_;
    // A job torn down after the end was set still returns false, so a caller never goes on into an
    // aborted job.
    return endKnown_ && !*abort_;
}

void EndGate::VideoEncodedTo(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        videoEncodedSeconds_ = seconds;
    }
    changed_.notify_all();
}

void EndGate::VideoFinished()
{
    {
        std::lock_guard lock(mutex_);
        videoFinished_ = true;
    }
    changed_.notify_all();
}

void EndGate::WaitForVideo(double audioSeconds, double lead, const std::function<bool()>& goOn)
{
    std::unique_lock lock(mutex_);
    // The timed wait re-polls goOn, whose condition is not signalled through this condition
    // variable.
    while (!*abort_ && !videoFinished_ && audioSeconds > videoEncodedSeconds_ + lead && !goOn())
        changed_.wait_for(lock, std::chrono::milliseconds(20));
}

void EndGate::Wake()
{
    // Notifying under the lock means a waiter that has just read abort_ as clear and not yet slept
    // cannot miss this wake.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

}  // namespace tevarro::media
