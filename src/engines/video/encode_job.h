// One encode of a clip into an iPod-style MP4, on threads of its own:
//
//   demux + video decode -> [decoded] -> filters + constant rate -> [scaled]
//     -> video encode -> mux            (and)   sound -> resample -> AAC -> mux
//
// Decoding, scaling and encoding run in parallel on separate threads joined by
// small bounded queues; each thread is one stage (video_stages.h,
// audio_stage.h) working from a plan computed once (encode_plan.h) into one
// output (output_mux.h). The output is written to a work file created anew
// beside it ("<output>.part", or "<output>.<n>.part" when that name is in
// use) and moved to the output name, never over anything, only when the whole
// file was written without error; the thumbnail made for it follows it into
// place. A stop or failure removes the work file and the thumbnail's, and
// nothing else.
#pragma once

#include "engines/presets.h"
#include "engines/video_engine.h"
#include "engines/video/av_handles.h"
#include "engines/video/bounded_queue.h"
#include "engines/video/clip_source.h"
#include "engines/video/encode_plan.h"
#include "engines/video/end_gate.h"
#include "engines/video/job_control.h"
#include "engines/video/media_input.h"
#include "engines/video/subtitle_stream.h"
#include "engines/video/tracks.h"
#include "engines/video/video_filter.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tevarro::media {

class OutputMux;

struct EncodeRequest {
    ClipSource video;
    bool hasAudio = false;  // without an audio clip the output gets a silent track
    ClipSource audio;
    Preset preset = kPresets[kDefaultPreset];
    TrackRequest tracks;  // the sound and subtitles wanted of the video's file
    QString output;
    QString title;  // the output's title metadata; empty for none
    PendingStill still;  // taken over by the job: moved into place or removed
};

class EncodeJob : private JobControl {
public:
    // Called on the job's threads. position and duration in seconds of output.
    using ProgressFn = std::function<void(double position, double duration)>;
    // Called once on the job's controller thread when the job has ended (on
    // the caller of Start when no thread could be started); the files are
    // in their final state by then. A job that had finished just as Stop
    // came may still call it; the engine drops that call by its generation
    // count.
    using DoneFn = std::function<void(const EncodeResult& result, double duration)>;
    // Starts one of the job's threads running `body`; throws
    // std::system_error when the system has no thread to give (the default
    // is std::thread's own constructor). Tests replace it.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    EncodeJob(EncodeRequest request, ProgressFn progress, DoneFn done);
    ~EncodeJob();  // stops the job
    EncodeJob(const EncodeJob&) = delete;
    EncodeJob& operator=(const EncodeJob&) = delete;

    // Before Start only.
    void SetThreadStarter(ThreadStarter starter) { startThread_ = std::move(starter); }

    // Starts the controller thread and returns at once.
    void Start();
    // Ends the work, waits for every thread and removes the partial output.
    // Returns Stopped, or the job's own result when it had already ended.
    EncodeResult Stop();

private:
    void Run();
    void End(bool ok);
    bool Prepare();
    bool OpenVideo();
    bool OpenAudio();
    void ChooseTracks();
    std::string OpenSubtitles(const std::string& path, const Track& track);
    void RunPipeline();
    bool Finish();
    bool PutInPlace();

    bool Aborted() const override { return abort_; }
    void Fail(const std::string& reason) override;
    void FailToStartThread(const std::system_error& error);
    void AbortAll();
    std::string Failure();

    const EncodeRequest request_;
    const ProgressFn progress_;
    const DoneFn done_;
    ThreadStarter startThread_;
    std::thread controller_;

    // Set by Stop (stopRequested_) or by any failure (abort_); every loop and
    // libavformat's interrupt callback watch abort_.
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> ended_{false};
    std::mutex failureMutex_;
    std::string failure_;
    EncodeResult result_;  // valid once ended_

    // Everything below is set up by Prepare before the pipeline threads start.
    Interrupt videoInterrupt_{&abort_};
    Interrupt audioInterrupt_{&abort_};
    Interrupt subtitleInterrupt_{&abort_};
    MediaInput videoInput_;
    std::unique_ptr<MediaInput> ownAudioInput_;
    MediaInput* audioInput_ = nullptr;  // videoInput_, ownAudioInput_ or none
    int audioStream_ = -1;
    bool audioShared_ = false;  // sound comes from the video's demuxer
    av::CodecContextPtr videoDecoder_;
    av::CodecContextPtr audioDecoder_;
    std::string outputPath_;  // the file system's bytes of request_.output
    std::unique_ptr<OutputMux> mux_;
    EncodePlan plan_;
    int chosenAudio_ = -1;  // the sound's stream when chosen; -1: the source's own choice
    std::unique_ptr<BurnedSubtitles> subtitles_;  // none: the output gets none
    std::vector<OutputChapter> chapters_;
    std::vector<std::string> notes_;  // for the result's note; controller thread

    BoundedQueue<av::FramePtr> decoded_{1};
    BoundedQueue<av::FramePtr> scaled_{4};
    BoundedQueue<av::PacketPtr> audioPackets_{256};
    std::atomic<bool> audioSatisfied_{false};
    EndGate gate_{&abort_};
};

}  // namespace tevarro::media
