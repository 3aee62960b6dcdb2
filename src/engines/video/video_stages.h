// The picture's three threads of an encode, each a stage with one loop:
//
//   DemuxStage        demux, decode the picture, hand sound packets on
//     -> [decoded] ->
//   FilterStage       deinterlace, rotate, scale, letterbox; constant rate
//     -> [scaled] ->
//   VideoEncodeStage  encode, mux
//
// A picture in `decoded` carries, as its pts, the first output frame it
// shows in; one in `scaled` is exactly one output frame. Each stage fails the
// job through its JobControl and ends when the job is aborted.
#pragma once

#include "engines/video/av_handles.h"
#include "engines/video/bounded_queue.h"
#include "engines/video/encode_plan.h"
#include "engines/video/end_gate.h"
#include "engines/video/job_control.h"
#include "engines/video/pipeline_stats.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tevarro::media {

class MediaInput;
class OutputMux;
class BurnedSubtitles;
class VideoFilter;

// Decides which decoded picture shows from which output frame. Pictures
// come in presentation order with the first output frame each would show
// in; of those that start at the same frame only the newest is handed on,
// with the frame it shows from as its pts.
class PicturePicker {
public:
    explicit PicturePicker(BoundedQueue<av::FramePtr>* out) : out_(out) {}

    // From now on every picture is handed on as it comes, and the filter
    // stage picks (a deinterlacer needs every picture).
    void PassEverything() { picks_ = false; }
    bool Picks() const { return picks_; }

    // Takes a picture due from output frame `slot` on. False when the queue
    // refused it (the job is ending).
    bool Take(av::FramePtr picture, int64_t slot);
    // Hands on the picture still held, at the end of the input.
    bool Flush();

private:
    bool Give(av::FramePtr picture, int64_t slot);

    BoundedQueue<av::FramePtr>* out_;
    bool picks_ = true;
    av::FramePtr held_;      // the newest picture; shown from heldSlot_ on
    int64_t heldSlot_ = 0;
    int64_t nextSlot_ = 0;   // the first output frame no picture was given for yet
};

// What the demuxing thread shares with the others.
struct DemuxLinks {
    BoundedQueue<av::FramePtr>* decoded = nullptr;
    EndGate* gate = nullptr;
    // The sound, when it comes from the video's demuxer (stream -1: it does
    // not); `soundSatisfied` is set by the sound stage once it has enough.
    int soundStream = -1;
    BoundedQueue<av::PacketPtr>* soundPackets = nullptr;
    const std::atomic<bool>* soundSatisfied = nullptr;
};

class DemuxStage {
public:
    DemuxStage(JobControl* control, const EncodePlan& plan, MediaInput* input, AVCodecContext* decoder,
               std::string sourceName, DemuxLinks links);
    void Run();
    // Where the stage records its times (none: it does not).
    void SetStats(StageStats* stats) { stats_ = stats; }

private:
    bool ReadAll();
    bool SendPicture(AVPacket* packet);
    bool PassSound(AVPacket* packet);
    bool TakePictures();
    bool TakePicture();
    bool EndInput();

    JobControl* const control_;
    const EncodePlan& plan_;
    MediaInput* const input_;
    AVCodecContext* const decoder_;
    const std::string sourceName_;  // for messages
    const DemuxLinks links_;
    const int videoStream_;
    PicturePicker picker_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    bool firstPicture_ = true;
    int64_t lastTs_ = AV_NOPTS_VALUE;
    double contentEnd_ = 0.0;  // seconds of the file: the end of the newest picture or sound
    bool videoEnded_ = false;
    StageStats* stats_ = nullptr;
};

class FilterStage {
public:
    FilterStage(JobControl* control, const EncodePlan& plan, const Preset& preset, std::string sourceName,
                BoundedQueue<av::FramePtr>* decoded, BoundedQueue<av::FramePtr>* scaled, EndGate* gate);
    ~FilterStage();
    // Before Run: subtitles to draw into every output frame (outlive the stage).
    void SetSubtitles(BurnedSubtitles* subtitles) { subtitles_ = subtitles; }
    void Run();
    // Where the stage records its times (none: it does not).
    void SetStats(StageStats* stats) { stats_ = stats; }

private:
    void Work();
    std::optional<av::FramePtr> Next();
    bool Filter(AVFrame* picture);
    bool Drain();
    bool FillUntil(int64_t endSlot);
    bool FillToEnd();

    JobControl* const control_;
    const EncodePlan& plan_;
    const Preset preset_;
    const std::string sourceName_;
    BoundedQueue<av::FramePtr>* const decoded_;
    BoundedQueue<av::FramePtr>* const scaled_;
    EndGate* const gate_;
    std::unique_ptr<VideoFilter> filter_;
    BurnedSubtitles* subtitles_ = nullptr;
    av::FramePtr held_;  // the newest picture, shown until the next one's slot
    av::FramePtr out_;
    int64_t nextSlot_ = 0;
    StageStats* stats_ = nullptr;
};

class VideoEncodeStage {
public:
    // Called on this stage's thread, a few times a second, with the
    // seconds of output encoded.
    using ProgressFn = std::function<void(double position)>;

    VideoEncodeStage(JobControl* control, const EncodePlan& plan, OutputMux* mux,
                     BoundedQueue<av::FramePtr>* scaled, EndGate* gate, ProgressFn progress);
    void Run();
    // Where the stage records its times (none: it does not).
    void SetStats(StageStats* stats) { stats_ = stats; }

private:
    std::optional<av::FramePtr> Next();
    bool Drain();
    void ReportProgress(double position);

    JobControl* const control_;
    const EncodePlan& plan_;
    OutputMux* const mux_;
    BoundedQueue<av::FramePtr>* const scaled_;
    EndGate* const gate_;
    const ProgressFn progress_;
    std::chrono::steady_clock::time_point lastReport_{};
    StageStats* stats_ = nullptr;
};

}  // namespace tevarro::media
