// One encode of a clip into an iPod-style MP4, on threads of its own:
//
//   demux + video decode -> [decoded] -> filters + constant rate -> [scaled]
//     -> video encode -> mux            (and)   sound -> resample -> AAC -> mux
//
// Decoding, scaling and encoding run in parallel on separate threads joined by
// small bounded queues. The output is written to a work file created anew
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
#include "engines/video/file_io.h"
#include "engines/video/media_input.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    std::shared_ptr<WorkFile> work;  // written and closed; null when it failed
    std::string final;  // the file system's bytes
    std::string error;  // set: the encode fails with this reason
    bool set = false;
};

struct EncodeRequest {
    ClipSource video;
    bool hasAudio = false;  // without an audio clip the output gets a silent track
    ClipSource audio;
    Preset preset = kPresets[kDefaultPreset];
    QString output;
    PendingStill still;  // taken over by the job: moved into place or removed
};

class EncodeJob {
public:
    // Called on the job's threads. position and duration in seconds of output.
    using ProgressFn = std::function<void(double position, double duration)>;
    // Called once on the job's controller thread when the job has ended; the
    // files are in their final state by then. A job that had finished just as
    // Stop came may still call it; the engine drops that call by its
    // generation count.
    using DoneFn = std::function<void(const EncodeResult& result, double duration)>;

    EncodeJob(EncodeRequest request, ProgressFn progress, DoneFn done);
    ~EncodeJob();  // stops the job
    EncodeJob(const EncodeJob&) = delete;
    EncodeJob& operator=(const EncodeJob&) = delete;

    // Starts the controller thread and returns at once.
    void Start();
    // Ends the work, waits for every thread and removes the partial output.
    // Returns Stopped, or the job's own result when it had already ended.
    EncodeResult Stop();

private:
    void Run();
    bool Prepare();
    bool OpenAudio();
    bool OpenOutput();
    void RunPipeline();
    bool Finish();

    void DemuxAndDecode();
    void FilterVideo();
    void EncodeVideo();
    void EncodeAudio();

    bool DrainEncoder(AVCodecContext* encoder, int streamIndex);
    bool WriteSilence(AVAudioFifo* fifo, int64_t samples);
    bool EncodeFromFifo(AVAudioFifo* fifo, bool last);
    void WaitForVideoToCatchUp(double audioSeconds);
    int64_t FirstSlot(int64_t sinceStart) const;
    void SetEnd(int64_t frames, int64_t samples);
    bool WaitForEnd(int64_t* frames, int64_t* samples);
    void ReportProgress(double position);

    void Fail(const std::string& reason);
    void AbortAll();
    std::string Failure();

    const EncodeRequest request_;
    const ProgressFn progress_;
    const DoneFn done_;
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
    MediaInput videoInput_;
    std::unique_ptr<MediaInput> ownAudioInput_;
    MediaInput* audioInput_ = nullptr;  // videoInput_, ownAudioInput_ or none
    int audioStream_ = -1;
    bool audioShared_ = false;  // sound comes from the video's demuxer

    av::CodecContextPtr videoDecoder_;
    av::CodecContextPtr audioDecoder_;
    av::CodecContextPtr videoEncoder_;
    av::CodecContextPtr audioEncoder_;
    av::OutputContextPtr output_;
    std::mutex muxMutex_;
    std::string outputPath_;  // the file system's bytes of request_.output
    std::string partPath_;
    std::shared_ptr<WorkFile> part_;  // the work file this job created
    std::unique_ptr<FdIo> partIo_;

    double videoStart_ = 0.0;
    int64_t videoStartTs_ = 0;      // videoStart_ in the video stream's time base
    AVRational slotTime_{};         // one output frame
    int64_t slotTolerance_ = 0;     // half ticks of the video stream a picture may be late
    double headerLength_ = 0.0;     // the source's length by its header, 0.0 when not believed
    int videoRotation_ = 0;          // degrees, from the source's metadata
    bool sourceInterlaced_ = false;  // the container says the picture is interlaced
    StreamPicture sourcePicture_;    // sample aspect and colours the stream declares
    double videoStop_ = 0.0;
    double audioStart_ = 0.0;
    int64_t audioLimit_ = 0;  // samples the audio clip may give
    double length_ = 0.0;     // seconds of output
    int64_t frameCount_ = 0;  // video frames of output, when the source lasts the stretch
    int64_t sampleCount_ = 0; // audio samples of output, likewise

    BoundedQueue<av::FramePtr> decoded_{1};
    BoundedQueue<av::FramePtr> scaled_{4};
    BoundedQueue<av::PacketPtr> audioPackets_{256};
    std::atomic<bool> audioSatisfied_{false};
    int64_t audioPts_ = 0;  // samples given to the AAC encoder so far

    // How far the video has been encoded, for progress and for keeping the
    // sound from running far ahead of the picture in the muxer's buffers.
    std::mutex gateMutex_;
    std::condition_variable gate_;
    double videoEncodedSeconds_ = 0.0;  // guarded by gateMutex_
    bool videoFinished_ = false;        // guarded by gateMutex_
    // Where the output ends, known once the demuxer has reached the end of
    // the stretch or of the source; guarded by gateMutex_.
    bool endKnown_ = false;
    int64_t endFrames_ = 0;
    int64_t endSamples_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};  // video thread only
};

}  // namespace tevarro::media
