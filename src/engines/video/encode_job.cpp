#include "engines/video/encode_job.h"

#include "engines/local_path.h"
#include "engines/video/audio_convert.h"
#include "engines/video/video_filter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace tevarro::media {

namespace {

constexpr int kGopFrames = 250;  // a key frame at least every 8.3 s
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// The sound may be encoded this far ahead of the picture; beyond that it
// waits, so that the muxer's interleaving buffer stays small.
constexpr double kAudioLeadSeconds = 5.0;
// Decoded pixels a second from which the video decoder gets a second
// thread: 4K at 30 fps and up. Below that (1080p at 60 fps included, with
// the pictures no frame shows left undecoded) one decoding thread keeps up,
// and a second one costs memory and time.
constexpr double kFrameThreadPixelRate = 1920.0 * 1080.0 * 90.0;
// A source may end this much before the stretch does (its streams rarely
// end together); beyond that it is taken as cut short.
constexpr double kShortEndTolerance = 1.0;

std::string Utf8(const QString& s) { return s.toStdString(); }
std::string LocalPath(const QString& s) { return LocalBytes(s).toStdString(); }
// A path of the file system's bytes, readable in a message.
std::string Shown(const std::string& path) { return Utf8(FromLocalBytes(QByteArray::fromStdString(path))); }

// The muxer reopens its own file to read it back when it moves the index to
// the front; it gets a second view of the work file's descriptor, never a
// new open of the name.
int OpenOwnFileForReading(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options)
{
    Q_UNUSED(options);
    auto* part = static_cast<FdIo*>(s->opaque);
    if (!part || !(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE) || !s->url
        || std::strcmp(url, s->url) != 0) {
        return AVERROR(EPERM);
    }
    auto* reader = new FdIo(part->Fd(), false, false, s->interrupt_callback);
    reader->ReportErrorsTo(part);
    if (!reader->Context()) {
        delete reader;
        return AVERROR(ENOMEM);
    }
    *pb = reader->Context();
    return 0;
}

int CloseOwnFile(AVFormatContext* s, AVIOContext* pb)
{
    Q_UNUSED(s);
    if (pb)
        delete static_cast<FdIo*>(pb->opaque);
    return 0;
}

std::string Seconds(double s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

bool IsInterlaced(const AVCodecParameters* par)
{
    return par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB
           || par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
}

// The preset's video encoder, opened. Both families: no B-frames, a fixed
// 29.97 rate, square pixels.
av::CodecContextPtr OpenVideoEncoder(const Preset& preset, bool globalHeader, std::string* error)
{
    const AVCodec* codec = preset.codec == VideoCodec::H264 ? avcodec_find_encoder_by_name("libx264")
                                                            : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        *error = preset.codec == VideoCodec::H264 ? "FFmpeg has no libx264 encoder"
                                                  : "FFmpeg has no MPEG-4 encoder";
        return nullptr;
    }
    av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        *error = "out of memory";
        return nullptr;
    }
    ctx->width = preset.width;
    ctx->height = preset.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // The picture path writes BT.601 limited range, what players of this
    // size assume; say so for the readers that look (H.264 VUI, the stream's
    // parameters).
    ctx->color_primaries = AVCOL_PRI_SMPTE170M;
    ctx->color_trc = AVCOL_TRC_SMPTE170M;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->framerate = AVRational{preset.frameRateNum, preset.frameRateDen};
    ctx->time_base = AVRational{preset.frameRateDen, preset.frameRateNum};
    // The rate control: an average, and a decoder buffer that every stretch
    // of the stream fits (see the preset table).
    ctx->bit_rate = preset.videoTargetRate;
    ctx->rc_max_rate = preset.videoMaxRate;
    ctx->rc_buffer_size = preset.videoBufferSize;
    ctx->gop_size = kGopFrames;
    ctx->max_b_frames = 0;
    // The pipeline gives every stage a thread; one encoder thread is the most
    // efficient use of the two cores Tevarro is tuned for.
    ctx->thread_count = 1;
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    av::Dictionary options;
    if (preset.codec == VideoCodec::H264) {
        // "baseline" in libx264 is Constrained Baseline: CAVLC, no B-frames,
        // no weighted prediction.
        options.Set("profile", "baseline");
        ctx->level = preset.level;  // 13 = level 1.3
        ctx->refs = 1;
    } else {
        // Simple Profile: no quarter-pel, no global motion compensation, no
        // B-frames. Four motion vectors per macroblock and AC prediction are
        // Simple Profile tools; the encoder writes level 1 unless told.
        ctx->profile = FF_PROFILE_MPEG4_SIMPLE;
        ctx->level = preset.level;  // 3, or 4 for 4a
        ctx->flags |= AV_CODEC_FLAG_4MV | AV_CODEC_FLAG_AC_PRED;
        ctx->mb_decision = FF_MB_DECISION_RD;
        // The decoder is taken to start with its buffer a quarter full (the
        // default is three quarters): the first seconds then get little more
        // than the maximum rate, which keeps the start, and the average of
        // a short clip, near the target.
        ctx->rc_initial_buffer_occupancy = preset.videoBufferSize / 4;
        // The default tolerance (4 Mbit) lets the average drift several
        // per cent above the target on busy pictures; a second's worth
        // holds it to the target.
        ctx->bit_rate_tolerance = preset.videoTargetRate;
    }
    const int ret = avcodec_open2(ctx.get(), codec, options.Address());
    if (ret < 0) {
        *error = std::string("cannot open the ") + codec->name + " encoder (" + av::ErrorText(ret) + ")";
        return nullptr;
    }
    return ctx;
}

av::CodecContextPtr OpenAudioEncoder(const Preset& preset, bool globalHeader, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        *error = "FFmpeg has no AAC encoder";
        return nullptr;
    }
    av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        *error = "out of memory";
        return nullptr;
    }
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = preset.audioSampleRate;
    av_channel_layout_default(&ctx->ch_layout, preset.audioChannels);
    ctx->bit_rate = preset.audioBitRate;
    ctx->profile = FF_PROFILE_AAC_LOW;
    ctx->time_base = AVRational{1, preset.audioSampleRate};
    ctx->thread_count = 1;
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        *error = "cannot open the AAC encoder (" + av::ErrorText(ret) + ")";
        return nullptr;
    }
    return ctx;
}

}  // namespace

EncodeJob::EncodeJob(EncodeRequest request, ProgressFn progress, DoneFn done)
    : request_(std::move(request)), progress_(std::move(progress)), done_(std::move(done))
{
}

EncodeJob::~EncodeJob() { Stop(); }

void EncodeJob::Start()
{
    controller_ = std::thread([this] { Run(); });
}

EncodeResult EncodeJob::Stop()
{
    stopRequested_ = true;
    AbortAll();
    if (controller_.joinable())
        controller_.join();
    if (ended_)
        return result_;
    return EncodeResult{EncodeResult::Kind::Stopped, {}};
}

void EncodeJob::Fail(const std::string& reason)
{
    {
        std::lock_guard lock(failureMutex_);
        if (failure_.empty())
            failure_ = reason;
    }
    AbortAll();
}

void EncodeJob::AbortAll()
{
    abort_ = true;
    decoded_.Abort();
    scaled_.Abort();
    audioPackets_.Abort();
    std::lock_guard lock(gateMutex_);
    gate_.notify_all();
}

std::string EncodeJob::Failure()
{
    std::lock_guard lock(failureMutex_);
    return failure_.empty() ? std::string("the encode was interrupted") : failure_;
}

void EncodeJob::Run()
{
    bool ok = Prepare();
    if (ok) {
        RunPipeline();
        ok = !abort_;
    }
    if (ok)
        ok = Finish();

    // A partial output never outlives the job, nor a thumbnail without it.
    if (output_)
        output_->pb = nullptr;
    partIo_.reset();
    output_.reset();
    for (WorkFile* work : {part_.get(), request_.still.work.get()}) {
        // A work name that could not be removed is told with the failure.
        const std::string note = work && !ok ? work->Discard() : std::string();
        std::lock_guard lock(failureMutex_);
        if (!note.empty())
            failure_ += (failure_.empty() ? "" : "; ") + note;
    }
    part_.reset();  // a removed work file's space comes back now

    if (stopRequested_ && !ok)
        return;  // Stop() reports the stop
    result_ = ok ? EncodeResult{EncodeResult::Kind::Succeeded, {}}
                 : EncodeResult{EncodeResult::Kind::Failed, QString::fromStdString(Failure())};
    ended_ = true;
    if (done_)
        done_(result_, length_);
}

bool EncodeJob::Prepare()
{
    const ClipSource& clip = request_.video;
    if (clip.file.isEmpty()) {
        Fail("no video clip was given");
        return false;
    }
    if (!(clip.stop > clip.start)) {
        Fail("the stretch to convert is empty or reversed (start " + Seconds(clip.start) + ", stop "
             + Seconds(clip.stop) + ")");
        return false;
    }
    if (request_.still.set && !request_.still.error.empty()) {
        Fail("cannot make the thumbnail: " + request_.still.error);
        return false;
    }
    outputPath_ = LocalPath(request_.output);
    if (EntryExists(outputPath_)) {
        Fail(Utf8(request_.output) + " already exists");
        return false;
    }

    std::string error;
    if (!videoInput_.Open(LocalPath(clip.file), &videoInterrupt_, &error)) {
        Fail("cannot read " + Utf8(clip.file) + ": " + error);
        return false;
    }
    if (videoInput_.VideoStream() < 0) {
        Fail(Utf8(clip.file) + " has no video stream");
        return false;
    }
    videoStart_ = std::max(0.0, clip.start);
    videoStop_ = clip.stop;
    // A header length the file cannot hold is not believed; the content
    // then tells where the source ends.
    headerLength_ = videoInput_.HeaderLengthBelievable() ? videoInput_.DurationSeconds() : 0.0;
    if (headerLength_ > 0.0)
        videoStop_ = std::min(videoStop_, headerLength_);
    if (videoStart_ >= videoStop_) {
        Fail("the stretch begins at or after the end of the source (" + Seconds(headerLength_) + ")");
        return false;
    }
    length_ = videoStop_ - videoStart_;
    // Read here, before the threads start: later the demuxing thread owns
    // the input and may touch the stream's parameters.
    const int videoStream = videoInput_.VideoStream();
    AVStream* stream = videoInput_.Stream(videoStream);
    videoRotation_ = videoInput_.VideoRotation();
    sourceInterlaced_ = IsInterlaced(stream->codecpar);
    sourcePicture_ = videoInput_.VideoPicture();
    videoStartTs_ = videoInput_.FromSeconds(videoStream, videoStart_);
    const Preset& preset = request_.preset;
    slotTime_ = AVRational{preset.frameRateDen, preset.frameRateNum};
    // Half a tick, unless ticks are coarse (a time base of whole frames is exact).
    slotTolerance_ = av_rescale_q(1, slotTime_, stream->time_base) >= 16 ? 1 : 0;
    frameCount_ = std::max<int64_t>(
        1, std::llround(length_ * preset.frameRateNum / preset.frameRateDen));
    sampleCount_ = std::llround(length_ * preset.audioSampleRate);

    // Large pictures at high rates make the decoder the slowest stage by far;
    // it then gets a second thread (frame threads). Smaller sources decode on
    // one: the other stages keep the second core busy.
    const AVRational rate = av_guess_frame_rate(videoInput_.Format(), stream, nullptr);
    const double pixelRate = double(stream->codecpar->width) * stream->codecpar->height
                             * (rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0);
    const int threads = pixelRate >= kFrameThreadPixelRate ? 2 : 1;
    videoDecoder_ = videoInput_.OpenDecoder(videoStream, threads, &error);
    if (!videoDecoder_) {
        Fail("cannot decode " + Utf8(clip.file) + ": " + error);
        return false;
    }
    return OpenAudio() && OpenOutput();
}

bool EncodeJob::OpenAudio()
{
    if (!request_.hasAudio)
        return true;  // a silent track
    const ClipSource& clip = request_.audio;
    audioStart_ = std::max(0.0, clip.start);
    audioLimit_ = clip.stop > audioStart_
                      ? std::llround((clip.stop - audioStart_) * request_.preset.audioSampleRate)
                      : 0;
    const bool sameFile = QFileInfo(clip.file).absoluteFilePath()
                          == QFileInfo(request_.video.file).absoluteFilePath();
    if (sameFile && std::fabs(audioStart_ - videoStart_) < 1e-6) {
        audioInput_ = &videoInput_;
        audioShared_ = true;
    } else {
        ownAudioInput_ = std::make_unique<MediaInput>();
        std::string error;
        if (!ownAudioInput_->Open(LocalPath(clip.file), &audioInterrupt_, &error)) {
            Fail("cannot read " + Utf8(clip.file) + ": " + error);
            return false;
        }
        audioInput_ = ownAudioInput_.get();
        audioInput_->SeekTo(audioStart_);
    }
    audioStream_ = audioInput_->AudioStream();
    if (audioStream_ < 0) {
        audioShared_ = false;  // no sound in the source: a silent track
        return true;
    }
    std::string error;
    audioDecoder_ = audioInput_->OpenDecoder(audioStream_, 1, &error);
    if (!audioDecoder_) {
        // Sound FFmpeg cannot decode: the picture is still worth converting.
        audioStream_ = -1;
        audioShared_ = false;
    }
    return true;
}

bool EncodeJob::OpenOutput()
{
    // The work file is created anew, under a name nobody uses yet, so that
    // nothing already there (another program's download, a link placed to
    // lead elsewhere) is truncated or written through.
    std::string workError;
    part_ = WorkFile::Create(outputPath_, &workError);
    if (!part_) {
        Fail(workError);
        return false;
    }
    partPath_ = part_->Path();
    partIo_ = std::make_unique<FdIo>(part_->Fd(), true, false, videoInterrupt_.Callback());
    if (!partIo_->Context()) {
        Fail("out of memory");
        return false;
    }
    const std::string url = "file:" + partPath_;
    AVFormatContext* raw = nullptr;
    // H.264 goes through the iPod flavour of the MP4 muxer, which adds the
    // box the players' newer firmware wants after the avcC; its colours are
    // tagged in the stream's own VUI. MPEG-4 Visual has nowhere to say its
    // colours but the sample entry's colr box, which only the plain MP4
    // flavour writes; it gets the iPod's brand there.
    const bool h264 = request_.preset.codec == VideoCodec::H264;
    const char* muxer = h264 ? "ipod" : "mp4";
    int ret = avformat_alloc_output_context2(&raw, nullptr, muxer, url.c_str());
    if (ret < 0 || !raw) {
        Fail(std::string("FFmpeg has no ") + muxer + " muxer");
        return false;
    }
    output_.reset(raw);
    const bool globalHeader = output_->oformat->flags & AVFMT_GLOBALHEADER;

    std::string error;
    videoEncoder_ = OpenVideoEncoder(request_.preset, globalHeader, &error);
    if (videoEncoder_)
        audioEncoder_ = OpenAudioEncoder(request_.preset, globalHeader, &error);
    if (!videoEncoder_ || !audioEncoder_) {
        Fail(error);
        return false;
    }
    for (AVCodecContext* encoder : {videoEncoder_.get(), audioEncoder_.get()}) {
        AVStream* st = avformat_new_stream(output_.get(), nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, encoder) < 0) {
            Fail("cannot set up the output streams");
            return false;
        }
        st->time_base = encoder->time_base;
        // The encoder's buffer model (maximum rate, buffer size) goes into
        // the header: the MP4 muxer writes it as the stream's maximum bit
        // rate and decoding buffer size.
        for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
            const AVPacketSideData& side = encoder->coded_side_data[i];
            uint8_t* copy = av_stream_new_side_data(st, side.type, side.size);
            if (!copy) {
                Fail("out of memory");
                return false;
            }
            memcpy(copy, side.data, side.size);
        }
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            st->avg_frame_rate = encoder->framerate;
            st->r_frame_rate = encoder->framerate;
            st->sample_aspect_ratio = encoder->sample_aspect_ratio;
        }
    }

    output_->pb = partIo_->Context();
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    output_->opaque = partIo_.get();
    output_->io_open = &OpenOwnFileForReading;
    output_->io_close2 = &CloseOwnFile;
    // The muxer reads the file back when it moves the index to the front; a
    // stop must be able to cut that short too.
    output_->interrupt_callback = videoInterrupt_.Callback();

    av::Dictionary muxOptions;
    if (h264) {
        muxOptions.Set("movflags", "+faststart");  // the index before the data
    } else {
        muxOptions.Set("movflags", "+faststart+write_colr");
        muxOptions.Set("brand", "M4V ");
    }
    ret = avformat_write_header(output_.get(), muxOptions.Address());
    if (ret < 0) {
        Fail("cannot write the output header: " + av::ErrorText(ret));
        return false;
    }
    return true;
}

void EncodeJob::RunPipeline()
{
    std::thread decode([this] { DemuxAndDecode(); });
    std::thread filter([this] { FilterVideo(); });
    std::thread video([this] { EncodeVideo(); });
    std::thread audio([this] { EncodeAudio(); });
    decode.join();
    filter.join();
    video.join();
    audio.join();
}

bool EncodeJob::Finish()
{
    int ret = av_write_trailer(output_.get());
    if (ret >= 0 && output_->pb->error < 0)
        ret = output_->pb->error;
    if (ret >= 0 && partIo_->FirstError() < 0)
        ret = partIo_->FirstError();
    if (ret < 0) {
        Fail("cannot finish " + Shown(partPath_) + ": " + av::ErrorText(ret));
        return false;
    }
    // Closing flushes the last buffered bytes; a full disk shows here too.
    output_->pb = nullptr;
    ret = partIo_->Close(/*sync=*/true);
    if (ret < 0) {
        Fail("cannot write " + Shown(partPath_) + ": " + av::ErrorText(ret));
        return false;
    }
    if (stopRequested_)
        return false;
    std::string reason;
    if (!PublishWorkFiles(*part_, request_.still.work.get(), &reason)) {
        Fail(reason);
        return false;
    }
    return true;
}

// --- thread 1: demux, decode the picture, hand sound packets on ------------

int64_t EncodeJob::FirstSlot(int64_t sinceStart) const
{
    // Output frame n shows the latest picture whose time is not after n
    // frames, counted exactly in integers (no drift, and a rate that divides
    // evenly, 59.94 to 29.97, takes exactly every other picture). A picture
    // half a tick of its time base late still counts as on time: a container
    // that rounds timestamps to its ticks (milliseconds, say) may put a
    // picture due exactly at an output frame up to half a tick after it.
    const AVRational timeBase = videoInput_.Stream(videoInput_.VideoStream())->time_base;
    if (timeBase.den > INT_MAX / 2)
        return av_rescale_q_rnd(sinceStart, timeBase, slotTime_, AV_ROUND_UP);
    const AVRational halfTicks{timeBase.num, timeBase.den * 2};
    return av_rescale_q_rnd(2 * sinceStart - slotTolerance_, halfTicks, slotTime_, AV_ROUND_UP);
}

void EncodeJob::SetEnd(int64_t frames, int64_t samples)
{
    {
        std::lock_guard lock(gateMutex_);
        endKnown_ = true;
        endFrames_ = frames;
        endSamples_ = samples;
    }
    gate_.notify_all();
}

bool EncodeJob::WaitForEnd(int64_t* frames, int64_t* samples)
{
    std::unique_lock lock(gateMutex_);
    gate_.wait(lock, [this] { return endKnown_ || abort_; });
    *frames = endFrames_;
    *samples = endSamples_;
    return endKnown_ && !abort_;
}

void EncodeJob::DemuxAndDecode()
{
    AVFormatContext* format = videoInput_.Format();
    const int videoStream = videoInput_.VideoStream();
    AVStream* stream = videoInput_.Stream(videoStream);
    AVCodecContext* decoder = videoDecoder_.get();
    av::PacketPtr packet = av::MakePacket();
    av::FramePtr frame = av::MakeFrame();
    if (!packet || !frame) {
        Fail("out of memory");
        return;
    }

    // Seeking lands on a key frame at or before the start; the pictures
    // before the start are decoded, and the last of them shows at the start
    // itself when no picture falls exactly there.
    videoInput_.SeekTo(videoStart_);
    ContinuousTimestamps mender(format);
    const Preset& preset = request_.preset;
    const AVRational outputRate{preset.frameRateNum, preset.frameRateDen};
    AVRational sourceRate = av_guess_frame_rate(format, stream, nullptr);
    if (sourceRate.num <= 0 || sourceRate.den <= 0)
        sourceRate = AVRational{25, 1};
    const int64_t interval = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(sourceRate), stream->time_base));
    // From well above the output's rate on, pictures that no output frame
    // shows and no other picture refers to are not even decoded.
    const bool thinOut = av_cmp_q(sourceRate, av_mul_q(outputRate, AVRational{6, 5})) > 0;
    // Pictures no output frame shows are dropped here, before the filters
    // spend time on them; a deinterlacer needs every picture, so then the
    // filter thread drops them after filtering.
    bool pickHere = !sourceInterlaced_;
    bool firstPicture = true;

    av::FramePtr held;       // the newest picture; shown from heldSlot on
    int64_t heldSlot = 0;
    int64_t nextSlot = 0;    // the first output frame no picture was given for yet
    int64_t lastTs = AV_NOPTS_VALUE;
    double contentEnd = 0.0;  // seconds from the start of the file: the end of the newest picture or sound
    bool videoEnded = false;

    // Hands a picture on to show from output frame `slot` on.
    auto give = [&](av::FramePtr picture, int64_t slot) -> bool {
        picture->pts = slot;
        return decoded_.Push(std::move(picture));
    };
    auto ownsASlot = [&](int64_t ts) {
        const int64_t from = std::max<int64_t>(FirstSlot(ts - videoStartTs_), 0);
        const int64_t to = std::min(FirstSlot(ts + interval - videoStartTs_), frameCount_);
        return to > from;
    };

    auto takeFrames = [&]() -> bool {
        while (avcodec_receive_frame(decoder, frame.get()) >= 0) {
            int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE)
                ts = lastTs == AV_NOPTS_VALUE ? videoStartTs_ : lastTs + interval;
            lastTs = ts;
            // A picture lasts its packet's duration (a still held for long),
            // or at least the nominal frame interval.
            const int64_t lasts = std::max(interval, frame->pkt_duration);
            contentEnd = std::max(contentEnd, videoInput_.ToSeconds(videoStream, ts + lasts));
            if (firstPicture) {
                firstPicture = false;
                pickHere = pickHere && !frame->interlaced_frame;
            }
            const int64_t slot = FirstSlot(ts - videoStartTs_);
            if (slot >= frameCount_) {
                videoEnded = true;
                av_frame_unref(frame.get());
                return true;
            }
            av::FramePtr taken = av::MakeFrame();
            if (!taken) {
                Fail("out of memory");
                return false;
            }
            av_frame_move_ref(taken.get(), frame.get());
            if (!pickHere) {
                if (!give(std::move(taken), slot))
                    return false;
                continue;
            }
            // The held picture shows until this one's first frame.
            const int64_t from = std::max(heldSlot, nextSlot);
            if (held && slot > from) {
                if (!give(std::move(held), from))
                    return false;
                nextSlot = slot;
            }
            held = std::move(taken);
            heldSlot = slot;
        }
        return true;
    };

    while (!abort_) {
        if (videoEnded && (!audioShared_ || audioSatisfied_))
            break;
        const int ret = av_read_frame(format, packet.get());
        if (ret == AVERROR(EAGAIN))
            continue;
        // The end of the file, or a damaged tail, ends the input; a failing
        // read (a medium pulled out) fails the encode instead of ending it
        // early with a frozen picture.
        if (ret == AVERROR_EOF || ret == AVERROR_INVALIDDATA || abort_)
            break;
        if (ret < 0) {
            Fail("cannot read " + Utf8(request_.video.file) + ": " + ReadErrorText(ret));
            return;
        }
        mender.Mend(packet.get());
        if (packet->stream_index == videoStream && !videoEnded) {
            videoInput_.SkipUnneededBefore(videoStart_, packet.get(), decoder);
            if (pickHere && thinOut && packet->pts != AV_NOPTS_VALUE && !ownsASlot(packet->pts))
                decoder->skip_frame = AVDISCARD_NONREF;
            // A damaged packet is skipped, as players do.
            avcodec_send_packet(decoder, packet.get());
            av_packet_unref(packet.get());
            if (!takeFrames())
                return;
        } else if (audioShared_ && packet->stream_index == audioStream_ && !audioSatisfied_) {
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                contentEnd = std::max(contentEnd, videoInput_.ToSeconds(
                    audioStream_, ts + std::max<int64_t>(packet->duration, 0)));
            }
            av::PacketPtr copy = av::MakePacket();
            if (!copy) {
                Fail("out of memory");
                return;
            }
            av_packet_move_ref(copy.get(), packet.get());
            // Refused once the sound has all it needs; nothing to do then.
            audioPackets_.Push(std::move(copy));
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (abort_)
        return;
    if (!videoEnded) {
        avcodec_send_packet(decoder, nullptr);
        if (!takeFrames())
            return;
    }
    int64_t endFrames = frameCount_;
    int64_t endSamples = sampleCount_;
    if (!videoEnded) {
        // The source ended before the stretch did. A little early is the
        // usual unevenness of streams; much earlier means the file is cut
        // short, and padding it with a frozen picture would pass off a
        // damaged copy as a good one.
        if (headerLength_ > 0.0 && contentEnd < videoStop_ - kShortEndTolerance) {
            char reason[160];
            snprintf(reason, sizeof reason, "the file ends at %.1f s of %.1f s; it may be incomplete",
                     contentEnd, headerLength_);
            Fail(reason);
            return;
        }
        const double step = av_q2d(av_inv_q(outputRate));
        endFrames = std::clamp<int64_t>(std::llround((contentEnd - videoStart_) / step), 1, frameCount_);
        endSamples = std::min<int64_t>(sampleCount_, std::llround(endFrames * step * preset.audioSampleRate));
    }
    SetEnd(endFrames, endSamples);
    if (held && !give(std::move(held), std::max(heldSlot, nextSlot)))
        return;
    decoded_.Close();
    audioPackets_.Close();
}

// --- thread 2: deinterlace, rotate, scale, letterbox; constant frame rate ---

void EncodeJob::FilterVideo()
{
    const Preset& preset = request_.preset;
    std::unique_ptr<VideoFilter> filter;
    av::FramePtr held;  // the newest picture, shown until the next one's slot
    av::FramePtr out = av::MakeFrame();
    int64_t nextSlot = 0;

    // Pictures come with the output frame they show from (their pts); each
    // fills the frames up to the next one's, so pictures are repeated as the
    // rates require (and dropped when two start at the same frame).
    auto fillUntil = [&](int64_t endSlot) -> bool {
        endSlot = std::min(endSlot, frameCount_);
        for (; nextSlot < endSlot; ++nextSlot) {
            av::FramePtr copy = av::RefFrame(held.get());
            if (!copy) {
                Fail("out of memory");
                return false;
            }
            copy->pts = nextSlot;
            copy->pict_type = AV_PICTURE_TYPE_NONE;  // let the encoder place key frames
            if (!scaled_.Push(std::move(copy)))
                return false;
        }
        return true;
    };
    auto drain = [&]() -> bool {
        int ret;
        while ((ret = filter->Pull(out.get())) >= 0) {
            const int64_t slot = av_rescale_q(out->pts, filter->OutputTimeBase(), slotTime_);
            if (held && !fillUntil(slot))
                return false;
            held = av::MakeFrame();
            if (!held) {
                Fail("out of memory");
                return false;
            }
            av_frame_move_ref(held.get(), out.get());
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            Fail("the picture filters failed: " + av::ErrorText(ret));
            return false;
        }
        return true;
    };

    while (std::optional<av::FramePtr> frame = decoded_.Pop()) {
        if (!filter) {
            PictureTarget target;
            target.width = preset.width;
            target.height = preset.height;
            target.format = AV_PIX_FMT_YUV420P;
            target.letterbox = true;
            target.rotation = videoRotation_;
            target.deinterlace = sourceInterlaced_ || (*frame)->interlaced_frame;
            target.source = sourcePicture_;
            filter = std::make_unique<VideoFilter>(target, slotTime_);
        }
        const int ret = filter->Push(frame->get());
        if (ret < 0) {
            Fail(filter->Error().empty() ? "the picture filters failed: " + av::ErrorText(ret)
                                         : filter->Error());
            return;
        }
        if (!drain())
            return;
    }
    if (abort_)
        return;
    if (filter) {
        filter->Push(nullptr);
        if (!drain())
            return;
    }
    if (!held) {
        Fail("no picture of " + Utf8(request_.video.file) + " could be decoded in the stretch");
        return;
    }
    int64_t endFrames = 0;
    int64_t endSamples = 0;
    if (!WaitForEnd(&endFrames, &endSamples) || !fillUntil(endFrames))
        return;
    scaled_.Close();
}

// --- thread 3: encode the picture -----------------------------------------

void EncodeJob::EncodeVideo()
{
    AVCodecContext* encoder = videoEncoder_.get();
    const double step = av_q2d(encoder->time_base);
    while (std::optional<av::FramePtr> frame = scaled_.Pop()) {
        const int64_t slot = (*frame)->pts;
        const int ret = avcodec_send_frame(encoder, frame->get());
        if (ret < 0) {
            Fail("the video encoder failed: " + av::ErrorText(ret));
            return;
        }
        if (!DrainEncoder(encoder, 0))
            return;
        {
            std::lock_guard lock(gateMutex_);
            videoEncodedSeconds_ = (slot + 1) * step;
        }
        gate_.notify_all();
        ReportProgress(std::min((slot + 1) * step, length_));
    }
    if (abort_)
        return;
    avcodec_send_frame(encoder, nullptr);
    if (!DrainEncoder(encoder, 0))
        return;
    {
        std::lock_guard lock(gateMutex_);
        videoFinished_ = true;
    }
    gate_.notify_all();
}

bool EncodeJob::DrainEncoder(AVCodecContext* encoder, int streamIndex)
{
    av::PacketPtr packet = av::MakePacket();
    if (!packet) {
        Fail("out of memory");
        return false;
    }
    while (true) {
        int ret = avcodec_receive_packet(encoder, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            Fail(std::string("the ") + encoder->codec->name + " encoder failed: " + av::ErrorText(ret));
            return false;
        }
        AVStream* st = output_->streams[streamIndex];
        packet->stream_index = streamIndex;
        av_packet_rescale_ts(packet.get(), encoder->time_base, st->time_base);
        {
            std::lock_guard lock(muxMutex_);
            // Takes the packet's reference whether or not it succeeds.
            ret = av_interleaved_write_frame(output_.get(), packet.get());
            if (ret >= 0 && output_->pb->error < 0)
                ret = output_->pb->error;
        }
        if (ret < 0) {
            Fail("cannot write " + Shown(partPath_) + ": " + av::ErrorText(ret));
            return false;
        }
    }
}

// --- thread 4: sound --------------------------------------------------------

void EncodeJob::WaitForVideoToCatchUp(double audioSeconds)
{
    std::unique_lock lock(gateMutex_);
    // When the shared packet queue is full the demuxer waits on this thread;
    // then the sound goes on regardless, so the two can never wait on each other.
    while (!abort_ && !videoFinished_ && audioSeconds > videoEncodedSeconds_ + kAudioLeadSeconds
           && !(audioShared_ && audioPackets_.Full())) {
        gate_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool EncodeJob::WriteSilence(AVAudioFifo* fifo, int64_t samples)
{
    const int channels = audioEncoder_->ch_layout.nb_channels;
    constexpr int kChunk = 4096;
    std::vector<float> zeros(kChunk, 0.0f);
    std::vector<void*> planes(channels, zeros.data());
    while (samples > 0) {
        const int n = static_cast<int>(std::min<int64_t>(samples, kChunk));
        if (av_audio_fifo_write(fifo, planes.data(), n) < n) {
            Fail("out of memory");
            return false;
        }
        samples -= n;
        if (!EncodeFromFifo(fifo, false))
            return false;
    }
    return true;
}

bool EncodeJob::EncodeFromFifo(AVAudioFifo* fifo, bool last)
{
    AVCodecContext* encoder = audioEncoder_.get();
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
        if (abort_)
            return false;
        const int n = std::min(frameSize, av_audio_fifo_size(fifo));
        av::FramePtr frame = av::MakeFrame();
        if (!frame) {
            Fail("out of memory");
            return false;
        }
        frame->nb_samples = n;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0
            || av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) {
            Fail("out of memory");
            return false;
        }
        frame->pts = audioPts_;
        audioPts_ += n;
        const int ret = avcodec_send_frame(encoder, frame.get());
        if (ret < 0) {
            Fail("the AAC encoder failed: " + av::ErrorText(ret));
            return false;
        }
        if (!DrainEncoder(encoder, 1))
            return false;
    }
    return true;
}

void EncodeJob::EncodeAudio()
{
    AVCodecContext* encoder = audioEncoder_.get();
    av::AudioFifoPtr fifo(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                              encoder->frame_size * 4));
    AudioConverter converter(encoder->sample_rate, encoder->ch_layout.nb_channels, encoder->sample_fmt);
    av::FramePtr decodedFrame = av::MakeFrame();
    av::FramePtr converted = av::MakeFrame();
    av::PacketPtr ownPacket = av::MakePacket();
    if (!fifo || !decodedFrame || !converted || !ownPacket) {
        Fail("out of memory");
        return;
    }
    const int64_t wanted = std::min(sampleCount_, audioLimit_);
    int64_t taken = 0;      // samples of sound (or leading silence) put in the fifo
    int64_t skip = 0;       // samples before the clip's start still to drop
    bool started = false;   // a frame reaching the clip's start has been taken
    double nextTime = audioStart_;  // where a frame without a timestamp begins
    const double rate = encoder->sample_rate;

    auto addConverted = [&](int n) -> bool {
        int offset = 0;
        if (skip > 0) {
            const int dropped = static_cast<int>(std::min<int64_t>(skip, n));
            skip -= dropped;
            offset = dropped;
        }
        const int keep = static_cast<int>(std::min<int64_t>(n - offset, wanted - taken));
        if (keep <= 0)
            return true;
        void* planes[AV_NUM_DATA_POINTERS] = {};
        const int bytesPerSample = av_get_bytes_per_sample(encoder->sample_fmt);
        for (int c = 0; c < encoder->ch_layout.nb_channels; ++c)
            planes[c] = converted->extended_data[c] + offset * bytesPerSample;
        if (av_audio_fifo_write(fifo.get(), planes, keep) < keep) {
            Fail("out of memory");
            return false;
        }
        taken += keep;
        return EncodeFromFifo(fifo.get(), false);
    };
    auto takeFrames = [&]() -> bool {
        while (taken < wanted && avcodec_receive_frame(audioDecoder_.get(), decodedFrame.get()) >= 0) {
            const int64_t ts = decodedFrame->best_effort_timestamp;
            const double t = ts != AV_NOPTS_VALUE ? audioInput_->ToSeconds(audioStream_, ts) : nextTime;
            const int inRate = decodedFrame->sample_rate > 0 ? decodedFrame->sample_rate : encoder->sample_rate;
            nextTime = t + static_cast<double>(decodedFrame->nb_samples) / inRate;
            if (!started) {
                // Until the start, every frame is placed by its own timestamp
                // and those that end before it are dropped. The first frames
                // after a seek can carry the timestamp of the frame after
                // them (AC-3 in MPEG program streams, where reading resumes
                // in the middle of a frame), so they must not set the
                // timeline for the rest.
                if (nextTime <= audioStart_ + 1e-9) {
                    av_frame_unref(decodedFrame.get());
                    continue;
                }
                started = true;
                const int64_t offset = std::llround((t - audioStart_) * rate);
                if (offset > 0) {
                    // The sound begins after the clip does: silence keeps it in step.
                    const int64_t silence = std::min(offset, wanted);
                    if (!WriteSilence(fifo.get(), silence))
                        return false;
                    taken += silence;
                } else {
                    skip = -offset;
                }
            }
            const int n = converter.Convert(decodedFrame.get(), converted.get());
            av_frame_unref(decodedFrame.get());
            if (n < 0) {
                Fail("cannot resample the sound: " + av::ErrorText(n));
                return false;
            }
            if (n > 0 && !addConverted(n))
                return false;
            WaitForVideoToCatchUp(static_cast<double>(taken) / rate);
        }
        return !abort_;
    };

    if (audioStream_ >= 0) {
        AVCodecContext* decoder = audioDecoder_.get();
        while (!abort_ && taken < wanted) {
            av::PacketPtr packet;
            if (audioShared_) {
                std::optional<av::PacketPtr> next = audioPackets_.Pop();
                if (!next)
                    break;
                packet = std::move(*next);
            } else {
                const int ret = av_read_frame(audioInput_->Format(), ownPacket.get());
                if (ret == AVERROR_EOF || ret == AVERROR_INVALIDDATA || abort_)
                    break;
                if (ret == AVERROR(EAGAIN))
                    continue;
                if (ret < 0) {
                    Fail("cannot read " + Utf8(request_.audio.file) + ": " + ReadErrorText(ret));
                    return;
                }
                if (ownPacket->stream_index != audioStream_) {
                    av_packet_unref(ownPacket.get());
                    continue;
                }
                packet = av::MakePacket();
                if (!packet) {
                    Fail("out of memory");
                    return;
                }
                av_packet_move_ref(packet.get(), ownPacket.get());
            }
            avcodec_send_packet(decoder, packet.get());  // damaged packets are skipped
            if (!takeFrames())
                return;
        }
        if (abort_)
            return;
        // Enough sound, or its end: the demuxer need not pass on any more.
        audioSatisfied_ = true;
        if (audioShared_)
            audioPackets_.Abort();
        if (taken < wanted) {
            avcodec_send_packet(decoder, nullptr);
            if (!takeFrames())
                return;
            int n;
            while (taken < wanted && (n = converter.Convert(nullptr, converted.get())) > 0) {
                if (!addConverted(n))
                    return;
            }
        }
    }
    // No sound, or it ended early: silence to the picture's length.
    int64_t endFrames = 0;
    int64_t endSamples = 0;
    if (!WaitForEnd(&endFrames, &endSamples))
        return;
    if (endSamples > taken && !WriteSilence(fifo.get(), endSamples - taken))
        return;
    if (!EncodeFromFifo(fifo.get(), true))
        return;
    avcodec_send_frame(encoder, nullptr);
    DrainEncoder(encoder, 1);
}

void EncodeJob::ReportProgress(double position)
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < kProgressInterval)
        return;
    lastReport_ = now;
    progress_(position, length_);
}

}  // namespace tevarro::media
