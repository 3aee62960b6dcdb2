// The picture path shared by encoding, stills and preview: deinterlace when
// the source is interlaced, turn by the rotation metadata, scale keeping the
// display aspect ratio (the sample aspect ratio honoured), convert the colours
// to what the target's readers assume, and either pad to an exact frame with
// black bars or keep the fitted size. A libavfilter graph, built from the
// first frame and rebuilt when the frames change size, format or colour tags.
// One thread at a time.
//
// Colour: the source's matrix, range, primaries and transfer come from each
// frame, else from the stream; an unknown matrix is guessed as players guess
// it (720 rows or more BT.709, fewer BT.601). The target is BT.601 in every
// case (limited range for AV_PIX_FMT_YUV420P, full range for the JPEG format
// AV_PIX_FMT_YUVJ420P; an RGB format is converted with the source's own
// matrix). HDR sources (PQ or HLG) are tone-mapped to SDR BT.709 light first.
// All colour work happens after scaling down to the target size, where it
// costs little.
#pragma once

#include "engines/video/av_handles.h"
#include "engines/video/media_input.h"
#include "engines/video/subtitle_stream.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace tevarro::media {

struct PictureTarget {
    int width = 320;
    int height = 240;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    // true: output exactly width x height, the picture centred on black.
    // false: output the fitted picture only, at most width x height and never
    // larger than the source's display size.
    bool letterbox = true;
    int rotation = 0;            // clockwise degrees: 0, 90, 180, 270
    bool deinterlace = false;    // add a deinterlacer for frames marked interlaced
    const char* scaler = "bicubic";
    // The stream's own description, for what the frames leave out.
    StreamPicture source;
};

// The size a picture of display size dw x dh gets inside a box of bw x bh,
// aspect kept, both even and at least 2.
void FitInside(double dw, double dh, int bw, int bh, int* width, int* height);

class VideoFilter {
public:
    VideoFilter(const PictureTarget& target, AVRational timeBase);
    VideoFilter(const VideoFilter&) = delete;
    VideoFilter& operator=(const VideoFilter&) = delete;

    // Takes a decoded frame (its pts in the time base given above), or
    // nullptr at the end of the input. Returns 0 or an AVERROR.
    int Push(const AVFrame* frame);
    // 0 with a frame in `out`; AVERROR(EAGAIN) when more input is needed;
    // AVERROR_EOF after the end. `out` timestamps are in OutputTimeBase().
    int Pull(AVFrame* out);
    AVRational OutputTimeBase() const;
    const std::string& Error() const { return error_; }
    // Where the picture lies in the output frames (once a frame was pushed).
    const PictureArea& Area() const { return area_; }

private:
    int Build(const AVFrame* frame);
    int Link(const std::string& chain, AVFilterContext* from, AVFilterContext* to);
    int CreateEnds(const AVFrame* frame, AVRational sar);
    void PictureSize(const AVFrame* frame, AVRational sar, int* width, int* height) const;
    std::string PictureChain(const AVFrame* frame, int width, int height) const;
    std::string BarsChain(int width, int height) const;

    PictureTarget target_;
    AVRational timeBase_;
    av::FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int inWidth_ = 0;
    int inHeight_ = 0;
    int inFormat_ = -1;
    int inMatrix_ = -1;
    int inRange_ = -1;
    int inTransfer_ = -1;
    bool ended_ = false;
    PictureArea area_;
    std::string error_;
};

}  // namespace tevarro::media
