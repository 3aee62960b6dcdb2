#include "engines/video/picture_subtitles.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tevarro::media {

namespace {

struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

// How much small lines may grow: enough for a Blu-ray's lines on a 180-line
// picture, not so much that a bitmap's own detail turns to blocks.
constexpr double kMostGrowth = 3.0;

bool Drawable(const AVSubtitleRect& rect)
{
    return rect.type == SUBTITLE_BITMAP && rect.w > 0 && rect.h > 0 && rect.data[0] && rect.data[1];
}

// The height of the tallest line of text in a bitmap: the longest run of
// rows with a pixel that can be seen (lines are set apart by clear rows).
int TallestLine(const AVSubtitleRect& rect)
{
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    constexpr uint32_t kSeen = 64;  // alpha
    int tallest = 0;
    int run = 0;
    for (int y = 0; y < rect.h; ++y) {
        const uint8_t* row = rect.data[0] + static_cast<ptrdiff_t>(y) * rect.linesize[0];
        bool seen = false;
        for (int x = 0; x < rect.w && !seen; ++x)
            seen = row[x] < rect.nb_colors && (palette[row[x]] >> 24) >= kSeen;
        run = seen ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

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
    shown->rendered = true;
    shown->renderedFor = area;
    const AVCodecContext* decoder = stream_.Decoder();
    const int canvasWidth = decoder->width > 0 ? decoder->width : videoWidth_;
    const int canvasHeight = decoder->height > 0 ? decoder->height : videoHeight_;
    if (canvasWidth <= 0 || canvasHeight <= 0 || area.width <= 0 || area.height <= 0)
        return;
    const Placement place = Place(shown->event->subtitle, area, canvasWidth, canvasHeight);
    const AVSubtitle& subtitle = shown->event->subtitle;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        if (!Drawable(rect))
            continue;
        // Even corners and sizes keep the halved colour planes in step.
        auto even = [](double v) { return 2 * static_cast<int>(std::lround(v / 2.0)); };
        Overlay overlay;
        overlay.x = static_cast<int>(std::lround(place.x + rect.x * place.sx)) & ~1;
        overlay.y = static_cast<int>(std::lround(place.y + rect.y * place.sy)) & ~1;
        overlay.width = std::max(2, even(rect.w * place.sx));
        overlay.height = std::max(2, even(rect.h * place.sy));
        if (Scale(rect, &overlay))  // else only this bitmap is lost
            shown->overlays.push_back(std::move(overlay));
    }
}

// Where a subtitle's bitmaps go: they keep their place on the canvas, mapped
// onto the picture. Lines that would come out shorter than
// kSmallestLinePixels grow, all of the subtitle alike, from the edge nearest
// the picture's own (the bottom for subtitles in the lower half), as far as
// the picture holds them.
PictureSubtitles::Placement PictureSubtitles::Place(const AVSubtitle& subtitle, const PictureArea& area,
                                                    int canvasWidth, int canvasHeight)
{
    const double sx = double(area.width) / canvasWidth;
    const double sy = double(area.height) / canvasHeight;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN, tallest = 0;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        if (!Drawable(rect))
            continue;
        left = std::min(left, rect.x);
        top = std::min(top, rect.y);
        right = std::max(right, rect.x + rect.w);
        bottom = std::max(bottom, rect.y + rect.h);
        tallest = std::max(tallest, TallestLine(rect));
    }
    Placement place{double(area.x), double(area.y), sx, sy};
    if (tallest <= 0 || tallest * sy >= kSmallestLinePixels)
        return place;
    double growth = std::min({kSmallestLinePixels / (tallest * sy), kMostGrowth,
                              double(area.width) / ((right - left) * sx), double(area.height) / ((bottom - top) * sy)});
    if (growth <= 1.0)
        return place;
    // The point that stays: the middle of the subtitle across, its bottom
    // (or top, for subtitles in the upper half) down.
    const double anchorX = (left + right) / 2.0;
    const double anchorY = top + bottom > canvasHeight ? bottom : top;
    place.sx = sx * growth;
    place.sy = sy * growth;
    place.x = area.x + anchorX * sx - anchorX * place.sx;
    place.y = area.y + anchorY * sy - anchorY * place.sy;
    // Kept inside the picture (it fits: the growth is limited to that).
    auto inside = [](double from, double to, double low, double high) {
        return from < low ? low - from : to > high ? high - to : 0.0;
    };
    place.x += inside(place.x + left * place.sx, place.x + right * place.sx, area.x, area.x + area.width);
    place.y += inside(place.y + top * place.sy, place.y + bottom * place.sy, area.y, area.y + area.height);
    return place;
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
