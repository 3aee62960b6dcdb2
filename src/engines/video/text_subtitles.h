// Text subtitles (SRT, ASS/SSA, WebVTT, mov_text) drawn by libass at the
// size the picture has in the output, inside the picture: styled scripts keep
// their fonts, sizes and places (scaled up when their dialogue would be too
// small to read), plain text gets a clear sans-serif with an outline. Fonts
// attached to the source are used. One thread at a time.
#pragma once

#include "engines/video/subtitle_stream.h"

#include <memory>
#include <string>
#include <vector>

struct ass_library;
struct ass_renderer;
struct ass_track;

namespace tevarro::media {

// Plain subtitles get this em height in pixels, whatever the picture's
// size: one line of them is then at least kSmallestLinePixels tall.
inline constexpr int kSubtitleEmPixels = 20;

class TextSubtitles final : public BurnedSubtitles {
public:
    TextSubtitles();
    ~TextSubtitles() override;

    // Opens the subtitles of `source` to show from `from` seconds of the
    // source file on. `interrupt` must outlive this object. False with the
    // reason in `error`.
    bool Open(const SubtitleStream::Source& source, double from, Interrupt* interrupt, std::string* error);

    bool Draw(double seconds, const PictureArea& area, AVFrame* frame) override;
    std::vector<std::string> Notes() const override { return stream_.Notes(); }

private:
    struct Libass;

    bool SetUp(const PictureArea& area);
    std::vector<std::string> StyleOverrides(int height) const;
    void Advance(double seconds);

    SubtitleStream stream_;
    std::unique_ptr<Libass> ass_;
    bool styled_ = false;
    bool setUp_ = false;
    PictureArea area_;
};

}  // namespace tevarro::media
