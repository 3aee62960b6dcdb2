#include "engines/video/probe.h"

#include "engines/video/media_input.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>

namespace tevarro::media {

namespace {

constexpr auto kProbeDeadline = std::chrono::seconds(3);
constexpr int kMaxPacketsRead = 2000;    // of any stream
constexpr int kMaxVideoPacketsTried = 32;  // key frames

// Moves `end` to the end of `packet` when it is a packet of the picture or
// the sound and ends later (seconds from the start of the file).
void NoteEnd(const MediaInput& input, const AVPacket* packet, double* end)
{
    const int index = packet->stream_index;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if ((index == input.VideoStream() || index == input.AudioStream()) && ts != AV_NOPTS_VALUE)
        *end = std::max(*end, input.ToSeconds(index, ts + std::max<int64_t>(packet->duration, 0)));
}

// True when some video packet near the start decodes into a picture. Only
// key frames are decoded, and the decoder is drained after each packet, so
// one picture costs one decode rather than the codec's reordering delay.
// An MP4 whose edit list starts between two key frames marks the pictures
// before its start as lead-in: those are decoded in full, without giving a
// picture, so that the first picture shown can be decoded from them.
bool DecodesAPicture(MediaInput& input, ContinuousTimestamps& mender, double* end, std::string* error)
{
    const int stream = input.VideoStream();
    av::CodecContextPtr decoder = input.OpenDecoder(stream, 1, error);
    if (!decoder)
        return false;
    *error = "no picture of its video could be decoded";
    decoder->skip_loop_filter = AVDISCARD_ALL;

    av::PacketPtr packet = av::MakePacket();
    av::FramePtr frame = av::MakeFrame();
    if (!packet || !frame)
        return false;
    int tried = 0;
    bool leadIn = false;  // the decoder holds lead-in pictures
    for (int read = 0; read < kMaxPacketsRead && tried < kMaxVideoPacketsTried; ++read) {
        if (av_read_frame(input.Format(), packet.get()) < 0)
            break;
        mender.Mend(packet.get());
        NoteEnd(input, packet.get(), end);
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const bool discarded = packet->flags & AV_PKT_FLAG_DISCARD;
        // A recording cut in mid-stream starts with packets that only lead
        // up to its first key frame; only key frames count as tries.
        if (packet->flags & AV_PKT_FLAG_KEY)
            ++tried;
        decoder->skip_frame = discarded || leadIn ? AVDISCARD_DEFAULT : AVDISCARD_NONKEY;
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (discarded) {
            leadIn = leadIn || sent >= 0;
            continue;
        }
        leadIn = false;
        if (sent < 0)
            continue;  // a damaged packet; the next may do
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
            return true;
        avcodec_send_packet(decoder.get(), nullptr);
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
            return true;
        avcodec_flush_buffers(decoder.get());
    }
    return false;
}

// The length of the content itself, from the timestamps of every packet to
// the end of the file (only read when the header's length cannot be true).
// Should the time run out first, the length is scaled up from the part read.
// `end`: the end of what was read before.
double ContentLength(MediaInput& input, ContinuousTimestamps& mender, double end)
{
    AVFormatContext* format = input.Format();
    av::PacketPtr packet = av::MakePacket();
    if (!packet)
        return 0.0;
    int ret;
    while ((ret = av_read_frame(format, packet.get())) >= 0 || ret == AVERROR(EAGAIN)) {
        if (ret < 0)
            continue;
        mender.Mend(packet.get());
        NoteEnd(input, packet.get(), &end);
        av_packet_unref(packet.get());
    }
    if (ret != AVERROR_EOF && ret != AVERROR_INVALIDDATA) {
        const int64_t size = avio_size(format->pb);
        const int64_t read = avio_tell(format->pb);
        if (size > 0 && read > 0 && read < size)
            end *= static_cast<double>(size) / static_cast<double>(read);
    }
    return end;
}

// The end of the picture and the sound when streams of other kinds make the
// header's `length`: a container's length counts every stream, and
// subtitles often run on past the film (a caption over the credits, a last
// line left long). Read from the last seconds of the file; only when those
// other streams are seen reaching the length (in a file cut short they stop
// early too, and the length stays to say so). 0.0 otherwise.
double PictureAndSoundEnd(MediaInput& input, ContinuousTimestamps& mender, double length)
{
    constexpr double kTailSeconds = 5.0;
    constexpr int kMaxTailPackets = 20000;
    const AVFormatContext* format = input.Format();
    bool others = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        others = others || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO);
    }
    if (!others || !input.SeekTo(std::max(0.0, length - kTailSeconds)))
        return 0.0;
    av::PacketPtr packet = av::MakePacket();
    if (!packet)
        return 0.0;
    double end = 0.0;
    double anyEnd = 0.0;
    int ret = 0;
    for (int read = 0; read < kMaxTailPackets && (ret = av_read_frame(input.Format(), packet.get())) >= 0; ++read) {
        mender.Mend(packet.get());
        NoteEnd(input, packet.get(), &end);
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) {
            const int index = packet->stream_index;
            anyEnd = std::max(anyEnd, input.ToSeconds(index, ts + std::max<int64_t>(packet->duration, 0)));
        }
        av_packet_unref(packet.get());
    }
    constexpr double kReachesTheLength = 0.5;
    return ret == AVERROR_EOF && anyEnd > end && anyEnd >= length - kReachesTheLength ? end : 0.0;
}

}  // namespace

double ProbeVideoDuration(const std::string& path, std::string* why)
{
    std::string ignored;
    std::string& error = why ? *why : ignored;
    error.clear();
    Interrupt interrupt;
    interrupt.SetDeadline(kProbeDeadline);
    MediaInput input;
    OpenLimits limits;
    limits.trustHeader = true;
    if (!input.Open(path, &interrupt, &error, limits)) {
        // Past the deadline without being stopped: the file kept the probe
        // waiting (a stalled share or mount).
        if (error == "interrupted" && !MediaWorkCancelled())
            error = ErrnoReason(ETIMEDOUT);
        return 0.0;
    }
    if (input.VideoStream() < 0) {
        error = "no video stream";
        return 0.0;
    }
    double duration = input.DurationSeconds();
    if (!std::isfinite(duration) || duration <= 0.0) {
        error = "its length is unknown";
        return 0.0;
    }
    ContinuousTimestamps mender(input.Format());
    double end = 0.0;
    if (!DecodesAPicture(input, mender, &end, &error))
        return 0.0;
    error.clear();
    if (!input.HeaderLengthBelievable()) {
        duration = ContentLength(input, mender, end);
    } else if (const double avEnd = PictureAndSoundEnd(input, mender, duration); avEnd > 0.0) {
        duration = std::min(duration, avEnd);
    }
    return duration;
}

}  // namespace tevarro::media
