// Picture subtitles (DVD, Blu-ray PGS, DVB): bitmaps with a palette, placed
// on a canvas that stands for the film's picture. A reader of their own
// follows the output through the file, one subtitle ahead of it, so only two
// subtitles are ever held; each output frame gets the subtitle showing at its
// time blended in at its place, scaled with the picture. One thread at a
// time.
#pragma once

#include "engines/video/av_handles.h"
#include "engines/video/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tevarro::media {

// Where the picture lies inside an output frame; the rest is bars.
struct PictureArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureArea&) const = default;
};

class PictureSubtitles {
public:
    PictureSubtitles();
    ~PictureSubtitles();
    PictureSubtitles(const PictureSubtitles&) = delete;
    PictureSubtitles& operator=(const PictureSubtitles&) = delete;

    // Opens subtitle stream `stream` of `path` (the file system's bytes), to
    // show from `from` seconds of the file on. Subtitles that name no canvas
    // are placed on one of `videoWidth` x `videoHeight`. `interrupt` must
    // outlive this object. False with the reason in `error`.
    bool Open(const std::string& path, int stream, double from, int videoWidth, int videoHeight,
              Interrupt* interrupt, std::string* error);

    // Blends the subtitle showing at `seconds` (the file's clock, never going
    // back) into `frame`, YUV420P in BT.601 limited range, whose picture lies
    // in `area`. The frame is made writable (copied when shared) only when a
    // subtitle shows. False when memory ran out.
    bool Draw(double seconds, const PictureArea& area, AVFrame* frame);

    // Why the subtitles stopped before the end of the stream; empty while
    // they are all read.
    const std::string& Problem() const { return problem_; }
    // The last time (file seconds) subtitles were read up to.
    double ReadUpTo() const { return readUpTo_; }
    // Packets of the stream read so far, the subtitles they gave, and the
    // packets the decoder refused (most decoders drop a damaged subtitle
    // without a word: it then only lacks from the subtitles given).
    int Packets() const { return packets_; }
    int Subtitles() const { return subtitles_; }
    int Undecodable() const { return undecodable_; }

private:
    // One subtitle in the stream's place and the video's format.
    struct Overlay {
        int x = 0;  // in the output frame, even
        int y = 0;
        int width = 0;  // even
        int height = 0;
        std::vector<uint8_t> luma, cb, cr, alpha;  // alpha: full size; cb, cr: halved
    };
    struct Event;

    std::unique_ptr<Event> ReadEvent();
    void Advance(double seconds);
    bool Render(Event* event, const PictureArea& area);
    bool Scale(const AVSubtitleRect& rect, Overlay* overlay) const;

    MediaInput input_;
    int stream_ = -1;
    av::CodecContextPtr decoder_;
    std::unique_ptr<ContinuousTimestamps> mend_;
    av::PacketPtr packet_;
    std::unique_ptr<Event> current_;
    std::unique_ptr<Event> next_;
    bool ended_ = false;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    double readUpTo_ = 0.0;
    int packets_ = 0;
    int subtitles_ = 0;
    int undecodable_ = 0;
    std::string problem_;
};

}  // namespace tevarro::media
