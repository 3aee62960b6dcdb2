// The output of one encode: its work file, the two encoders and the MP4
// muxer. Open and Finish run on the job's controller thread; Drain may be
// called from the video and the sound thread at once (writes are
// serialised).
#pragma once

#include "engines/presets.h"
#include "engines/video/av_handles.h"
#include "engines/video/file_io.h"
#include "engines/video/pipeline_stats.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tevarro::media {

// A chapter of the output, in seconds of output.
struct OutputChapter {
    double start = 0.0;
    double end = 0.0;
    std::string title;  // UTF-8; may be empty
};

class OutputMux {
public:
    static constexpr int kVideoStream = 0;
    static constexpr int kAudioStream = 1;

    // `outputPath` in the file system's bytes; `interrupt` cuts writing and
    // the muxer's reading back short.
    OutputMux(std::string outputPath, const Preset& preset, AVIOInterruptCB interrupt);
    ~OutputMux();  // closes without finishing; the work file stays
    OutputMux(const OutputMux&) = delete;
    OutputMux& operator=(const OutputMux&) = delete;

    // The output's title (UTF-8), written as its "title" metadata, which the
    // MP4 muxers store as the iTunes-style ©nam. Before Open.
    void SetTitle(std::string title) { title_ = std::move(title); }

    // Creates the work file beside the output, opens both encoders and
    // writes the header. False with `error` set.
    bool Open(std::string* error);
    // Before Open: chapters for the players' chapter menus.
    void SetChapters(std::vector<OutputChapter> chapters) { chapters_ = std::move(chapters); }

    AVCodecContext* VideoEncoder() const { return videoEncoder_.get(); }
    AVCodecContext* AudioEncoder() const { return audioEncoder_.get(); }

    // Writes every packet `encoder` has ready to stream `streamIndex`. False
    // with `error` set when the encoder or the write failed.
    bool Drain(AVCodecContext* encoder, int streamIndex, std::string* error);
    // Where writing records its times (none: it does not).
    void SetStats(StageStats* stats) { stats_ = stats; }

    // Writes the trailer and closes the work file, synced. False with
    // `error` set.
    bool Finish(std::string* error);
    // Lets go of the muxer and the work file (kept on disk).
    void Close();

    // The work file: its name (set even when creating it failed) and the
    // file this encode created under it.
    const std::string& PartPath() const { return partPath_; }
    // Null until the work file was made; lives until the job ends.
    const std::shared_ptr<WorkFile>& Part() const { return part_; }
    void ReleasePart() { part_.reset(); }

private:
    bool CreateWorkFile(std::string* error);
    bool AddStreams(std::string* error);
    bool AddChapters(std::string* error);
    bool WriteHeader(std::string* error);

    const std::string outputPath_;
    const Preset preset_;
    const AVIOInterruptCB interrupt_;
    std::string title_;
    std::string partPath_;
    std::shared_ptr<WorkFile> part_;
    std::unique_ptr<FdIo> partIo_;
    av::OutputContextPtr output_;
    av::CodecContextPtr videoEncoder_;
    av::CodecContextPtr audioEncoder_;
    std::mutex writeMutex_;
    std::vector<OutputChapter> chapters_;
    StageStats* stats_ = nullptr;
};

}  // namespace tevarro::media
