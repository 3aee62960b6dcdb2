// Subtitles burned into the output's frames. A subtitle stream (of the
// source, or of a subtitle file beside it) is read by a reader of its own
// that follows the output through the file, a little ahead of it: nothing is
// read before the encode starts, nothing far beyond the stretch, and a stop
// or a stalled medium ends the reading as it ends the encode's. Text subtitles are drawn by libass, picture
// subtitles blended from their bitmaps (text_subtitles.h,
// picture_subtitles.h).
#pragma once

#include "engines/video/av_handles.h"
#include "engines/video/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tevarro::media {

// The least height, in pixels, of a line of subtitles on the output: what a
// 320x240 screen still shows readably.
inline constexpr int kSmallestLinePixels = 14;

// Where the picture lies inside an output frame; the rest is bars.
struct PictureArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureArea&) const = default;
};

// Subtitles drawn onto the output's frames, taken in order of time.
class BurnedSubtitles {
public:
    virtual ~BurnedSubtitles() = default;
    // Draws what shows at `seconds` (the source file's clock, never going
    // back) into `frame`, YUV420P in BT.601 limited range, whose picture lies
    // in `area`. The frame is made writable (copied when shared) only when
    // something shows. False when memory ran out.
    virtual bool Draw(double seconds, const PictureArea& area, AVFrame* frame) = 0;
    // After the encode: what the output lacks of them, in words.
    virtual std::vector<std::string> Notes() const = 0;
};

// One subtitle as its decoder gives it, on the source file's clock.
struct SubtitleEvent {
    double start = 0.0;
    double end = std::numeric_limits<double>::infinity();  // unknown: until the next one
    AVSubtitle subtitle{};
    SubtitleEvent() = default;
    SubtitleEvent(const SubtitleEvent&) = delete;
    SubtitleEvent& operator=(const SubtitleEvent&) = delete;
    ~SubtitleEvent() { avsubtitle_free(&subtitle); }
};

class SubtitleStream {
public:
    struct Source {
        std::string path;     // the file system's bytes
        int stream = -1;      // the stream's index in the file; -1: its first subtitle stream
        // A file beside the source: its times count from the video's start
        // rather than on the source's own clock.
        bool beside = false;
        std::string charset;  // text subtitles' character set; empty: UTF-8, or as a byte order mark says
    };

    // Opens the stream to give the subtitles showing from `from` seconds of
    // the source file on. `interrupt` must outlive this object. False with
    // the reason in `error`.
    bool Open(const Source& source, double from, Interrupt* interrupt, std::string* error);

    // The next subtitle that has begun by `seconds` (the source file's
    // clock, never going back), in the stream's order; nullptr when there is
    // none (yet). A packet that does not decode loses only its subtitle.
    std::unique_ptr<SubtitleEvent> Due(double seconds);

    AVCodecContext* Decoder() const { return decoder_.get(); }
    const AVFormatContext* Format() const { return input_.Format(); }

    // Notes for the result: subtitles that did not decode, or that could
    // not be read to the end.
    std::vector<std::string> Notes() const;

private:
    // The stream's next subtitle, read no further into the source than
    // `until` seconds; nullptr when none comes before that, or at the end. A
    // subtitle file beside the source is read on to its next subtitle.
    std::unique_ptr<SubtitleEvent> Next(double until);
    double Seconds(int64_t ts) const;

    MediaInput input_;
    int stream_ = -1;
    // A stream of the source read along to tell how far the reading has
    // come in time (the sound, else the picture); -1 for a file beside it.
    int clock_ = -1;
    double clockSeconds_ = -std::numeric_limits<double>::infinity();
    bool beside_ = false;
    av::CodecContextPtr decoder_;
    std::unique_ptr<ContinuousTimestamps> mend_;
    av::PacketPtr packet_;
    bool ended_ = false;
    std::unique_ptr<SubtitleEvent> pending_;  // read, not yet begun
    double readUpTo_ = 0.0;
    // Packets read, the subtitles they gave, and those the decoder refused
    // (most decoders drop a damaged subtitle without a word: it then only
    // lacks from the subtitles given).
    int packets_ = 0;
    int subtitles_ = 0;
    int undecodable_ = 0;
    std::string problem_;
};

// Blends colour (`y`, `cb`, `cr`) into `frame` (YUV420P) through `mask`, one
// byte of coverage a pixel (`stride` bytes a row, `width` x `height`),
// scaled by `opacity` (0 to 255), its top left at (`x`, `y0`). What falls
// outside the frame is left out.
void BlendMask(AVFrame* frame, int x, int y0, const uint8_t* mask, int stride, int width, int height, uint8_t y,
               uint8_t cb, uint8_t cr, int opacity);

}  // namespace tevarro::media
