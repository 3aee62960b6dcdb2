// Picture subtitles (DVD, Blu-ray PGS, DVB): bitmaps with a palette, placed
// on a canvas that stands for the film's picture. Only the subtitle showing
// and the next one are held; each output frame gets the one showing at its
// time blended in at its place, scaled with the picture, and grown where its
// lines would be too small to read (a 1080-line disc's subtitles on a
// 180-line picture). One thread at a time.
#pragma once

#include "engines/video/subtitle_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tevarro::media {

class PictureSubtitles final : public BurnedSubtitles {
public:
    // Opens subtitle stream `stream` of `path` to show from `from` seconds of
    // the file on. Subtitles that name no canvas are placed on one of
    // `videoWidth` x `videoHeight`. `interrupt` must outlive this object.
    // False with the reason in `error`.
    bool Open(const std::string& path, int stream, double from, int videoWidth, int videoHeight,
              Interrupt* interrupt, std::string* error);

    bool Draw(double seconds, const PictureArea& area, AVFrame* frame) override;
    std::vector<std::string> Notes() const override { return stream_.Notes(); }

private:
    // One bitmap of a subtitle at its place in the output frame, in the
    // output's colours.
    struct Overlay {
        int x = 0;  // even
        int y = 0;
        int width = 0;  // even
        int height = 0;
        std::vector<uint8_t> luma, cb, cr, alpha;  // alpha: full size; cb, cr: halved
    };
    struct Shown {
        std::unique_ptr<SubtitleEvent> event;
        bool rendered = false;
        PictureArea renderedFor;
        std::vector<Overlay> overlays;
    };

    // Canvas to output frame: output x = x + canvas x * sx, likewise down.
    struct Placement {
        double x;
        double y;
        double sx;
        double sy;
    };

    static Placement Place(const AVSubtitle& subtitle, const PictureArea& area, int canvasWidth, int canvasHeight);
    void Render(Shown* shown, const PictureArea& area);
    bool Scale(const AVSubtitleRect& rect, Overlay* overlay) const;
    static void Blend(const Overlay& overlay, AVFrame* frame);

    SubtitleStream stream_;
    Shown current_;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
};

}  // namespace tevarro::media
