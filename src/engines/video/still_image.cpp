/*
 * Makes a JPEG thumbnail of a video's picture at a given time and writes it beside an image path.
 * MakeStillImage opens the file under a deadline. DecodePictureAt then seeks and decodes the
 * picture on screen at that time. Letterbox scales it into the requested even size as full-range
 * YUV 4:2:0. EncodeJpeg encodes that at coarser quantizer steps until it fits the byte target.
 * WriteStillBeside writes the bytes to a work file for the final path and syncs it. It returns a
 * PendingStill holding either the work file or the error.
 */
#include "engines/video/still_image.h"

#include "engines/video/media_input.h"
#include "engines/video/video_filter.h"

#include "engines/local_path.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tevarro::media {

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);
// Bounds the decoding when the seek lands far before the time: the newest picture so far is kept.
constexpr int kMaxFramesAfterSeek = 1000;
// A player reads small thumbnails; a busy picture gets coarser steps until
// it fits.
constexpr int kTargetBytes = 12 * 1024;
// Tried in order. When even the last step is over the target, its result is kept.
constexpr int kQualitySteps[] = {3, 5, 8, 12, 20, 31};

// The decoded picture on screen at `time`: the last one that starts at or
// before it, or the first one when none does.
av::FramePtr DecodePictureAt(MediaInput& input, double time, std::string* error)
{
    const int stream = input.VideoStream();
    av::CodecContextPtr decoder = input.OpenDecoder(stream, 1, error);
    if (!decoder)
        return nullptr;
    input.SeekTo(time);

    av::PacketPtr packet = av::MakePacket();
    av::FramePtr frame = av::MakeFrame();
    if (!packet || !frame) {
        *error = "out of memory";
        return nullptr;
    }
    av::FramePtr chosen;
    bool outOfMemory = false;
    int frames = 0;
    bool done = false;
    // Each decoded picture not later than the time replaces chosen, and the first later one ends
    // the search. With the time at 5.0 and pictures at 4.96, 5.00 and 5.04, the result is 5.00. A
    // later picture is kept only when nothing came before it.
    auto take = [&] {
        while (!done && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            ++frames;
            const int64_t ts = frame->best_effort_timestamp;
            // The 1e-6 slack keeps a picture at exactly the time from counting as later through
            // rounding.
            const bool later = ts != AV_NOPTS_VALUE && input.ToSeconds(stream, ts) > time + 1e-6;
            if (later && chosen) {
                done = true;
                break;
            }
            av::FramePtr taken = av::MakeFrame();
            if (!taken) {
                outOfMemory = done = true;
                break;
            }
            chosen = std::move(taken);
            av_frame_move_ref(chosen.get(), frame.get());
            done = later || frames > kMaxFramesAfterSeek;
        }
        // Empties frame when the loop stops with a picture received but not taken.
        av_frame_unref(frame.get());
    };
    // Packets of other streams are dropped unread.
    while (!done && av_read_frame(input.Format(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            input.SkipUnneededBefore(time, packet.get(), decoder.get());
            avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
        take();
    }
    // Drains reordered pictures only when the search has not ended.
    if (!done) {
        avcodec_send_packet(decoder.get(), nullptr);
        take();
    }
    if (outOfMemory) {
        *error = "out of memory";
        return nullptr;
    }
    // A null result with no picture decoded gets this reason; the out-of-memory case is reported
    // above.
    if (!chosen)
        *error = "no picture could be decoded";
    return chosen;
}

av::FramePtr Letterbox(MediaInput& input, AVFrame* picture, int width, int height,
                       std::string* error)
{
    PictureTarget target;
    target.width = width;
    target.height = height;
    target.format = AV_PIX_FMT_YUVJ420P;  // full-range, as JPEG stores it
    target.letterbox = true;
    target.rotation = input.VideoRotation();
    target.deinterlace = picture->interlaced_frame;
    target.source = input.VideoPicture();
    target.scaler = "bicubic";
    // A one-off filter. Pushing the picture and then null flushes it, so a single Pull gets the
    // scaled result.
    VideoFilter filter(target, AVRational{1, 1});
    // Changes the caller's frame: its pts is set to 0 in the filter's 1/1 time base.
    picture->pts = 0;
    av::FramePtr out = av::MakeFrame();
    if (!out) {
        *error = "out of memory";
        return nullptr;
    }
    if (filter.Push(picture) < 0 || filter.Push(nullptr) < 0 || filter.Pull(out.get()) < 0) {
        *error = filter.Error().empty() ? "cannot scale the picture" : filter.Error();
        return nullptr;
    }
    return out;
}

bool EncodeJpeg(AVFrame* picture, int quality, std::string* jpeg)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return false;
    av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return false;
    ctx->width = picture->width;
    ctx->height = picture->height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    // A pixel aspect ratio makes the encoder open the file with a JFIF
    // segment (version 1.02, square pixels), which players' thumbnail
    // readers expect.
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // Encoders need a time base to open; the value does not affect a single picture.
    ctx->time_base = AVRational{1, 25};
    // A fixed quantizer: with QSCALE, the frame's quality lambda is what the encoder uses, so it
    // is set to the same value below.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = quality * FF_QP2LAMBDA;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    picture->quality = ctx->global_quality;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    av::PacketPtr packet = av::MakePacket();
    // Sends the frame and then null to drain, so the one picture's packet can be received at once.
    // A new context is made for each quality step.
    if (!packet || avcodec_send_frame(ctx.get(), picture) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0
        || avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
        return false;
    }
    // Replaces the result of any earlier step, copying before the packet is freed.
    jpeg->assign(reinterpret_cast<const char*>(packet->data), packet->size);
    return true;
}

}  // namespace

bool MakeStillImage(const QString& file, double time, int width, int height, std::string* jpeg,
                    std::string* error)
{
    // Each side must lie within 2 to 4096. Odd sizes are rounded down below: 321 x 241 becomes 320
    // x 240.
    if (width < 2 || height < 2 || width > 4096 || height > 4096) {
        *error = "unusable image size";
        return false;
    }
    Interrupt interrupt;
    interrupt.SetDeadline(kDeadline);
    MediaInput input;
    if (!input.Open(LocalBytes(file).toStdString(), &interrupt, error))
        return false;
    if (input.VideoStream() < 0) {
        *error = "no video stream";
        return false;
    }
    // A negative time means the start.
    av::FramePtr picture = DecodePictureAt(input, std::max(0.0, time), error);
    if (!picture)
        return false;
    // Even sizes keep the chroma planes whole.
    av::FramePtr boxed = Letterbox(input, picture.get(), width & ~1, height & ~1, error);
    if (!boxed)
        return false;

    // For example, a 20 KiB result at step 3 moves on to step 5, and so on, stopping at the first
    // result of at most 12288 bytes.
    for (int quality : kQualitySteps) {
        if (!EncodeJpeg(boxed.get(), quality, jpeg)) {
            *error = "cannot encode the JPEG image";
            return false;
        }
        if (jpeg->size() <= kTargetBytes)
            break;
    }
    return true;
}

PendingStill WriteStillBeside(const QString& image, const std::string& jpeg)
{
    PendingStill still;
    // Set on every path, so the caller can tell a still was attempted even when only error is
    // filled.
    still.set = true;
    still.final = LocalBytes(image).toStdString();
    std::string error;
    still.work = WorkFile::Create(still.final, &error);
    if (!still.work) {
        still.error = error;
        return still;
    }
    const int fd = still.work->Fd();
    const std::string failed = "cannot write the thumbnail beside " + image.toStdString() + ": ";
    size_t done = 0;
    while (done < jpeg.size()) {
        const ssize_t n = write(fd, jpeg.data() + done, jpeg.size() - done);
        // Interrupted writes are retried. A zero-byte write is treated as EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            still.error = failed + ErrnoReason(err);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Syncs only after a complete write, so the bytes are on disk before the work file is handed
    // back.
    if (still.error.empty() && fsync(fd) != 0) {
        const int err = errno;
        still.error = failed + ErrnoReason(err);
    }
    // On any failure the work file is discarded and reset, leaving only the error.
    if (!still.error.empty()) {
        still.work->Discard();
        still.work.reset();
    }
    return still;
}

}  // namespace tevarro::media
