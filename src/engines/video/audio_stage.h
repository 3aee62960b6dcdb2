// The sound's thread of an encode: read (or take from the demux stage),
// decode, resample, place on the output's timeline, AAC, mux. Without
// sound, or after its end, silence to the picture's length.
#pragma once

#include "engines/video/audio_convert.h"
#include "engines/video/av_handles.h"
#include "engines/video/bounded_queue.h"
#include "engines/video/encode_plan.h"
#include "engines/video/end_gate.h"
#include "engines/video/job_control.h"
#include "engines/video/pipeline_stats.h"

#include <atomic>
#include <optional>
#include <string>

namespace tevarro::media {

class MediaInput;
class OutputMux;

// Places decoded sound on the output's timeline: drops what lies before the
// clip's start, puts silence first where the sound begins after it, and
// takes no more than the output wants. Counts in output samples.
class SoundTimeline {
public:
    SoundTimeline(double start, int64_t wanted, int sampleRate)
        : start_(start), wanted_(wanted), rate_(sampleRate), nextTime_(start)
    {
    }

    // A decoded frame of `samples` at `sampleRate`, beginning at `seconds`
    // of its file (none: where the previous frame ended). False when it
    // ends before the clip's start: drop it. For the first frame kept,
    // `silence` is set to the samples of silence that go before it.
    bool Place(std::optional<double> seconds, int samples, int sampleRate, int64_t* silence);
    // Of `n` converted samples of the frame placed last, how many to keep,
    // from `*offset` on (0: none).
    int Keep(int n, int* offset);
    // `samples` (sound or silence) went to the output.
    void Add(int64_t samples) { taken_ += samples; }

    int64_t Taken() const { return taken_; }
    bool Full() const { return taken_ >= wanted_; }

private:
    const double start_;
    const int64_t wanted_;
    const int rate_;
    int64_t taken_ = 0;    // samples of sound (or leading silence) given to the output
    int64_t skip_ = 0;     // samples before the clip's start still to drop
    bool started_ = false; // a frame reaching the clip's start has been taken
    double nextTime_;      // where a frame without a timestamp begins
};

// Where the sound comes from.
struct SoundSource {
    MediaInput* input = nullptr;
    int stream = -1;             // -1: none; a silent track
    AVCodecContext* decoder = nullptr;
    // The packets come from the demux stage through the shared queue
    // instead of from `input` directly.
    bool shared = false;
    std::string name;            // the file, for messages
};

class AudioStage {
public:
    // `satisfied` is set once the sound has all it needs (and the demux
    // stage then stops passing packets on).
    AudioStage(JobControl* control, const EncodePlan& plan, OutputMux* mux, SoundSource source,
               BoundedQueue<av::PacketPtr>* packets, std::atomic<bool>* satisfied, EndGate* gate);
    void Run();
    // Where the stage records its times (none: it does not).
    void SetStats(StageStats* stats) { stats_ = stats; }

private:
    void Work();
    enum class Next { Got, Again, End, Failed };

    bool ReadSound();
    Next NextPacket(av::PacketPtr* packet);
    bool TakeFrames();
    bool TakeFrame();
    bool AddConverted(int n);
    bool FlushDecoder();
    bool EndWithSilence();
    bool WriteSilence(int64_t samples);
    bool EncodeFromFifo(bool last);
    bool Drain();

    JobControl* const control_;
    const EncodePlan& plan_;
    OutputMux* const mux_;
    AVCodecContext* const encoder_;
    const SoundSource source_;
    BoundedQueue<av::PacketPtr>* const packets_;
    std::atomic<bool>* const satisfied_;
    EndGate* const gate_;
    AudioConverter converter_;
    SoundTimeline timeline_;
    av::AudioFifoPtr fifo_;
    av::FramePtr decoded_;
    av::FramePtr converted_;
    av::PacketPtr ownPacket_;
    int64_t pts_ = 0;  // samples given to the AAC encoder so far
    StageStats* stats_ = nullptr;
};

}  // namespace tevarro::media
