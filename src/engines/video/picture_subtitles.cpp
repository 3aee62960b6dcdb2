#include "engines/video/picture_subtitles.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tevarro::media {

namespace {

struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

}  // namespace

bool PictureSubtitles::Open(const std::string& path, int stream, double from, int videoWidth, int videoHeight,
                            Interrupt* interrupt, std::string* error)
{
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    return stream_.Open({path, stream, false, {}}, from, interrupt, error);
}

// The subtitle's bitmap scaled from the canvas onto the picture, in the
// output's colours: the palette (RGB with alpha) becomes BT.601 limited range.
bool PictureSubtitles::Scale(const AVSubtitleRect& rect, Overlay* overlay) const
{
    // Palettes may be shorter than the 256 entries the scaler reads.
    uint32_t palette[256] = {};
    std::memcpy(palette, rect.data[1], sizeof(uint32_t) * std::clamp(rect.nb_colors, 0, 256));
    std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(rect.w, rect.h, AV_PIX_FMT_PAL8, overlay->width,
                                                                overlay->height, AV_PIX_FMT_YUVA420P, SWS_BICUBIC,
                                                                nullptr, nullptr, nullptr));
    if (!sws)
        return false;
    const size_t size = static_cast<size_t>(overlay->width) * overlay->height;
    overlay->luma.resize(size);
    overlay->alpha.resize(size);
    overlay->cb.resize(size / 4);
    overlay->cr.resize(size / 4);
    const uint8_t* const source[4] = {rect.data[0], reinterpret_cast<const uint8_t*>(palette), nullptr, nullptr};
    const int sourceStride[4] = {rect.linesize[0], 0, 0, 0};
    uint8_t* const target[4] = {overlay->luma.data(), overlay->cb.data(), overlay->cr.data(), overlay->alpha.data()};
    const int targetStride[4] = {overlay->width, overlay->width / 2, overlay->width / 2, overlay->width};
    return sws_scale(sws.get(), source, sourceStride, 0, rect.h, target, targetStride) > 0;
}

void PictureSubtitles::Render(Shown* shown, const PictureArea& area)
{
    if (shown->rendered && shown->renderedFor == area)
        return;
    shown->overlays.clear();
    const AVCodecContext* decoder = stream_.Decoder();
    const int canvasWidth = decoder->width > 0 ? decoder->width : videoWidth_;
    const int canvasHeight = decoder->height > 0 ? decoder->height : videoHeight_;
    shown->rendered = true;
    shown->renderedFor = area;
    if (canvasWidth <= 0 || canvasHeight <= 0 || area.width <= 0 || area.height <= 0)
        return;
    const double sx = double(area.width) / canvasWidth;
    const double sy = double(area.height) / canvasHeight;
    const AVSubtitle& subtitle = shown->event->subtitle;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        if (rect.type != SUBTITLE_BITMAP || rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1])
            continue;
        // Even corners and sizes keep the halved colour planes in step.
        auto even = [](double v) { return 2 * static_cast<int>(std::lround(v / 2.0)); };
        Overlay overlay;
        overlay.x = (area.x + static_cast<int>(std::lround(rect.x * sx))) & ~1;
        overlay.y = (area.y + static_cast<int>(std::lround(rect.y * sy))) & ~1;
        overlay.width = std::max(2, even(rect.w * sx));
        overlay.height = std::max(2, even(rect.h * sy));
        if (Scale(rect, &overlay))  // else only this bitmap is lost
            shown->overlays.push_back(std::move(overlay));
    }
}

// Lays `o` over `frame` (YUV420P); only what falls inside the frame.
void PictureSubtitles::Blend(const Overlay& o, AVFrame* frame)
{
    auto mix = [](uint8_t* under, int over, int alpha) {
        *under = static_cast<uint8_t>((over * alpha + *under * (255 - alpha) + 127) / 255);
    };
    const int x0 = std::max(0, -o.x);
    const int y0 = std::max(0, -o.y);
    const int x1 = std::min(o.width, frame->width - o.x);
    const int y1 = std::min(o.height, frame->height - o.y);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(o.y + y) * frame->linesize[0] + o.x;
        const uint8_t* a = o.alpha.data() + static_cast<size_t>(y) * o.width;
        const uint8_t* l = o.luma.data() + static_cast<size_t>(y) * o.width;
        for (int x = x0; x < x1; ++x) {
            if (a[x])
                mix(row + x, l[x], a[x]);
        }
    }
    // Each colour sample covers two by two pixels: their average alpha.
    const int half = o.width / 2;
    for (int y = y0 / 2; y < y1 / 2; ++y) {
        uint8_t* cbRow = frame->data[1] + static_cast<ptrdiff_t>(o.y / 2 + y) * frame->linesize[1] + o.x / 2;
        uint8_t* crRow = frame->data[2] + static_cast<ptrdiff_t>(o.y / 2 + y) * frame->linesize[2] + o.x / 2;
        const uint8_t* top = o.alpha.data() + static_cast<size_t>(2 * y) * o.width;
        const uint8_t* below = top + o.width;
        for (int x = x0 / 2; x < x1 / 2; ++x) {
            const int a = (top[2 * x] + top[2 * x + 1] + below[2 * x] + below[2 * x + 1] + 2) / 4;
            if (!a)
                continue;
            mix(cbRow + x, o.cb[static_cast<size_t>(y) * half + x], a);
            mix(crRow + x, o.cr[static_cast<size_t>(y) * half + x], a);
        }
    }
}

bool PictureSubtitles::Draw(double seconds, const PictureArea& area, AVFrame* frame)
{
    // The newest subtitle to begin shows; an empty one clears the screen.
    while (std::unique_ptr<SubtitleEvent> due = stream_.Due(seconds))
        current_ = Shown{std::move(due)};
    const SubtitleEvent* event = current_.event.get();
    if (!event || seconds < event->start || seconds >= event->end || frame->format != AV_PIX_FMT_YUV420P)
        return true;
    Render(&current_, area);
    if (current_.overlays.empty())
        return true;
    if (av_frame_make_writable(frame) < 0)
        return false;
    for (const Overlay& overlay : current_.overlays)
        Blend(overlay, frame);
    return true;
}

}  // namespace tevarro::media
