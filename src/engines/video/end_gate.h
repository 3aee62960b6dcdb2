// Where the threads of one encode meet: how far the picture has been
// encoded (for keeping the sound from running far ahead of it in the
// muxer's buffers) and where the output ends, known once the demuxer has
// reached the end of the stretch or of the source. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tevarro::media {

class EndGate {
public:
    // Every wait ends once `abort` is set and Wake has been called.
    explicit EndGate(const std::atomic<bool>* abort) : abort_(abort) {}

    void SetEnd(int64_t frames, int64_t samples);
    // Waits until the end is known; false when the job was torn down first.
    bool WaitForEnd(int64_t* frames, int64_t* samples);

    // The picture is encoded up to `seconds` of output.
    void VideoEncodedTo(double seconds);
    void VideoFinished();
    // Waits while sound up to `audioSeconds` would be more than `lead`
    // seconds ahead of the picture, unless `goOn` says the sound must not
    // wait now.
    void WaitForVideo(double audioSeconds, double lead, const std::function<bool()>& goOn);

    // Wakes every waiter to look at the abort flag again.
    void Wake();

private:
    const std::atomic<bool>* abort_;
    std::mutex mutex_;
    std::condition_variable changed_;
    double videoEncodedSeconds_ = 0.0;
    bool videoFinished_ = false;
    bool endKnown_ = false;
    int64_t endFrames_ = 0;
    int64_t endSamples_ = 0;
};

}  // namespace tevarro::media
