#include "engines/video/subtitle_stream.h"

#include <algorithm>
#include <cstdio>

namespace tevarro::media {

namespace {

// How far before the stretch's start the reader begins: a subtitle showing
// when the stretch starts began at most this long before it.
constexpr double kLeadSeconds = 10.0;
// How far into the source the subtitles are read ahead of the picture: a
// subtitle's packet lies in the file near its start time, never this far
// after it.
constexpr double kReadAheadSeconds = 2.0;

}  // namespace

bool SubtitleStream::Open(const Source& source, double from, Interrupt* interrupt, std::string* error)
{
    if (!input_.Open(source.path, interrupt, error))
        return false;
    AVFormatContext* format = input_.Format();
    int stream = source.stream;
    if (stream < 0)
        stream = av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (stream < 0 || stream >= static_cast<int>(format->nb_streams)
        || format->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        *error = "no subtitles were found there";
        return false;
    }
    if (!source.beside)
        clock_ = input_.AudioStream() >= 0 ? input_.AudioStream() : input_.VideoStream();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const bool read = static_cast<int>(i) == stream || static_cast<int>(i) == clock_;
        format->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVDictionary* options = nullptr;
    if (!source.charset.empty())
        av_dict_set(&options, "sub_charenc", source.charset.c_str(), 0);
    decoder_ = input_.OpenDecoder(stream, 1, error, &options);
    av_dict_free(&options);
    packet_ = av::MakePacket();
    if (!decoder_ || !packet_) {
        if (error->empty())
            *error = "out of memory";
        return false;
    }
    stream_ = stream;
    beside_ = source.beside;
    mend_ = std::make_unique<ContinuousTimestamps>(format);
    // A file beside the source is small: read from its start. A failed seek
    // reads on from the start as well.
    if (!beside_)
        input_.SeekTo(std::max(0.0, from - kLeadSeconds));
    readUpTo_ = from;
    return true;
}

double SubtitleStream::Seconds(int64_t ts) const
{
    return beside_ ? ts * av_q2d(input_.Stream(stream_)->time_base) : input_.ToSeconds(stream_, ts);
}

std::unique_ptr<SubtitleEvent> SubtitleStream::Next(double until)
{
    while (!ended_ && !(clock_ >= 0 && clockSeconds_ > until)) {
        const int ret = av_read_frame(input_.Format(), packet_.get());
        if (ret < 0) {
            ended_ = true;
            if (ret != AVERROR_EOF)
                problem_ = ReadErrorText(ret);
            return nullptr;
        }
        mend_->Mend(packet_.get());
        const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        if (packet_->stream_index == clock_ && ts != AV_NOPTS_VALUE)
            clockSeconds_ = std::max(clockSeconds_, Seconds(ts));
        if (packet_->stream_index != stream_ || ts == AV_NOPTS_VALUE) {
            av_packet_unref(packet_.get());
            continue;
        }
        auto event = std::make_unique<SubtitleEvent>();
        int got = 0;
        const int decoded = avcodec_decode_subtitle2(decoder_.get(), &event->subtitle, &got, packet_.get());
        const double base = Seconds(ts);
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

std::unique_ptr<SubtitleEvent> SubtitleStream::Due(double seconds)
{
    if (!pending_)
        pending_ = Next(seconds + kReadAheadSeconds);
    return pending_ && pending_->start <= seconds ? std::move(pending_) : nullptr;
}

std::vector<std::string> SubtitleStream::Notes() const
{
    std::vector<std::string> notes;
    if (packets_ > 0 && subtitles_ == 0)
        notes.push_back("converted without subtitles: the subtitles cannot be decoded");
    else if (undecodable_ > 0)
        notes.push_back(std::to_string(undecodable_) + " of the subtitles cannot be decoded and are missing");
    if (!problem_.empty()) {
        char when[32];
        snprintf(when, sizeof when, "%.1f s", readUpTo_);
        notes.push_back(std::string("subtitles missing after ") + when + ": " + problem_);
    }
    return notes;
}

void BlendMask(AVFrame* frame, int x0, int y0, const uint8_t* mask, int stride, int width, int height, uint8_t y,
               uint8_t cb, uint8_t cr, int opacity)
{
    auto blend = [](uint8_t* under, int over, int alpha) {
        *under = static_cast<uint8_t>((over * alpha + *under * (255 - alpha) + 127) / 255);
    };
    // Coverage of the mask at (x, y) of the frame, 0 outside it.
    auto coverage = [&](int x, int row) {
        const int mx = x - x0;
        const int my = row - y0;
        return mx < 0 || my < 0 || mx >= width || my >= height ? 0 : mask[static_cast<ptrdiff_t>(my) * stride + mx];
    };
    const int left = std::max(0, x0);
    const int top = std::max(0, y0);
    const int right = std::min(frame->width, x0 + width);
    const int bottom = std::min(frame->height, y0 + height);
    for (int row = top; row < bottom; ++row) {
        uint8_t* luma = frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0];
        for (int x = left; x < right; ++x) {
            if (const int a = coverage(x, row) * opacity / 255)
                blend(luma + x, y, a);
        }
    }
    // Each colour sample covers two by two pixels: their average coverage.
    for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
        uint8_t* cbRow = frame->data[1] + static_cast<ptrdiff_t>(row) * frame->linesize[1];
        uint8_t* crRow = frame->data[2] + static_cast<ptrdiff_t>(row) * frame->linesize[2];
        for (int x = left / 2; x < (right + 1) / 2; ++x) {
            const int sum = coverage(2 * x, 2 * row) + coverage(2 * x + 1, 2 * row) + coverage(2 * x, 2 * row + 1)
                            + coverage(2 * x + 1, 2 * row + 1);
            if (const int a = (sum + 2) / 4 * opacity / 255) {
                blend(cbRow + x, cb, a);
                blend(crRow + x, cr, a);
            }
        }
    }
}

}  // namespace tevarro::media
