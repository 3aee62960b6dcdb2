#include "engines/video/picture_subtitles.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tevarro::media {

namespace {

// How far before the stretch's start the reader begins: a subtitle shown
// when the stretch starts began at most this long before it.
constexpr double kLeadSeconds = 10.0;

struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

int Blend(int under, int over, int alpha) { return (over * alpha + under * (255 - alpha) + 127) / 255; }

}  // namespace

struct PictureSubtitles::Event {
    double start = 0.0;
    double end = std::numeric_limits<double>::infinity();
    AVSubtitle subtitle{};
    bool rendered = false;
    PictureArea renderedFor;
    std::vector<Overlay> overlays;
    ~Event() { avsubtitle_free(&subtitle); }
};

PictureSubtitles::PictureSubtitles() = default;
PictureSubtitles::~PictureSubtitles() = default;

bool PictureSubtitles::Open(const std::string& path, int stream, double from, int videoWidth, int videoHeight,
                            Interrupt* interrupt, std::string* error)
{
    // Opened as the encode opens the source, so the streams are numbered alike.
    if (!input_.Open(path, interrupt, error))
        return false;
    AVFormatContext* format = input_.Format();
    if (stream < 0 || stream >= static_cast<int>(format->nb_streams)) {
        *error = "the subtitle stream is gone";
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    decoder_ = input_.OpenDecoder(stream, 1, error);
    packet_ = av::MakePacket();
    if (!decoder_ || !packet_) {
        if (error->empty())
            *error = "out of memory";
        return false;
    }
    stream_ = stream;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    mend_ = std::make_unique<ContinuousTimestamps>(format);
    // Reading on from where the seek lands is what a failed seek leaves too.
    input_.SeekTo(std::max(0.0, from - kLeadSeconds));
    readUpTo_ = from;
    return true;
}

// The stream's next subtitle, or nullptr at its end (Problem() says why when
// it ended early). A packet that does not decode loses only its subtitle.
std::unique_ptr<PictureSubtitles::Event> PictureSubtitles::ReadEvent()
{
    while (!ended_) {
        const int ret = av_read_frame(input_.Format(), packet_.get());
        if (ret < 0) {
            ended_ = true;
            if (ret != AVERROR_EOF)
                problem_ = ReadErrorText(ret);
            return nullptr;
        }
        mend_->Mend(packet_.get());
        const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        if (packet_->stream_index != stream_ || ts == AV_NOPTS_VALUE) {
            av_packet_unref(packet_.get());
            continue;
        }
        auto event = std::make_unique<Event>();
        int got = 0;
        const int decoded = avcodec_decode_subtitle2(decoder_.get(), &event->subtitle, &got, packet_.get());
        const double base = input_.ToSeconds(stream_, ts);
        const double duration = packet_->duration > 0 ? packet_->duration * av_q2d(input_.Stream(stream_)->time_base)
                                                      : 0.0;
        av_packet_unref(packet_.get());
        readUpTo_ = std::max(readUpTo_, base);
        ++packets_;
        if (decoded < 0)
            ++undecodable_;
        if (decoded < 0 || !got)
            continue;  // damaged, or a part of a subtitle whose rest follows
        ++subtitles_;
        const AVSubtitle& subtitle = event->subtitle;
        event->start = base + subtitle.start_display_time / 1000.0;
        // Without an end of its own a subtitle lasts as long as its packet,
        // else until the next one (which may be an empty one that clears it).
        if (subtitle.end_display_time != UINT32_MAX && subtitle.end_display_time > subtitle.start_display_time)
            event->end = base + subtitle.end_display_time / 1000.0;
        else if (duration > 0.0)
            event->end = base + duration;
        return event;
    }
    return nullptr;
}

void PictureSubtitles::Advance(double seconds)
{
    if (!next_)
        next_ = ReadEvent();
    while (next_ && next_->start <= seconds) {
        current_ = std::move(next_);
        next_ = ReadEvent();
    }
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

bool PictureSubtitles::Render(Event* event, const PictureArea& area)
{
    if (event->rendered && event->renderedFor == area)
        return true;
    event->overlays.clear();
    const int canvasWidth = decoder_->width > 0 ? decoder_->width : videoWidth_;
    const int canvasHeight = decoder_->height > 0 ? decoder_->height : videoHeight_;
    if (canvasWidth <= 0 || canvasHeight <= 0 || area.width <= 0 || area.height <= 0)
        return true;
    const double sx = double(area.width) / canvasWidth;
    const double sy = double(area.height) / canvasHeight;
    for (unsigned i = 0; i < event->subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *event->subtitle.rects[i];
        if (rect.type != SUBTITLE_BITMAP || rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1])
            continue;
        // Even corners and sizes keep the halved colour planes in step.
        auto even = [](double v) { return 2 * static_cast<int>(std::lround(v / 2.0)); };
        Overlay overlay;
        overlay.x = (area.x + static_cast<int>(std::lround(rect.x * sx))) & ~1;
        overlay.y = (area.y + static_cast<int>(std::lround(rect.y * sy))) & ~1;
        overlay.width = std::max(2, even(rect.w * sx));
        overlay.height = std::max(2, even(rect.h * sy));
        if (!Scale(rect, &overlay))
            return false;
        event->overlays.push_back(std::move(overlay));
    }
    event->rendered = true;
    event->renderedFor = area;
    return true;
}

bool PictureSubtitles::Draw(double seconds, const PictureArea& area, AVFrame* frame)
{
    Advance(seconds);
    Event* event = current_.get();
    if (!event || seconds < event->start || seconds >= event->end || event->subtitle.num_rects == 0)
        return true;
    if (!Render(event, area))
        return false;
    if (event->overlays.empty())
        return true;
    if (frame->format != AV_PIX_FMT_YUV420P)
        return true;
    if (av_frame_make_writable(frame) < 0)
        return false;
    for (const Overlay& o : event->overlays) {
        // Only what falls inside the frame.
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
                    row[x] = static_cast<uint8_t>(Blend(row[x], l[x], a[x]));
            }
        }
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
                cbRow[x] = static_cast<uint8_t>(Blend(cbRow[x], o.cb[static_cast<size_t>(y) * half + x], a));
                crRow[x] = static_cast<uint8_t>(Blend(crRow[x], o.cr[static_cast<size_t>(y) * half + x], a));
            }
        }
    }
    return true;
}

}  // namespace tevarro::media
