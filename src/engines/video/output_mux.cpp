#include "engines/video/output_mux.h"

#include "engines/local_path.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tevarro::media {

namespace {

constexpr int kGopFrames = 250;  // a key frame at least every 8.3 s

// A path of the file system's bytes, readable in a message.
std::string Shown(const std::string& path) { return FromLocalBytes(QByteArray::fromStdString(path)).toStdString(); }

// The muxer reopens its own file to read it back when it moves the index to
// the front; it gets a second view of the work file's descriptor, never a
// new open of the name.
int OpenOwnFileForReading(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options)
{
    (void)options;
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
    (void)s;
    if (pb)
        delete static_cast<FdIo*>(pb->opaque);
    return 0;
}

// The rate control and profile of the preset's video encoder. Both
// families: no B-frames, a fixed 29.97 rate, square pixels.
void SetVideoOptions(const Preset& preset, AVCodecContext* ctx, av::Dictionary* options)
{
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
    if (preset.codec == VideoCodec::H264) {
        // "baseline" in libx264 is Constrained Baseline: CAVLC, no B-frames,
        // no weighted prediction.
        options->Set("profile", "baseline");
        ctx->level = preset.level;  // 13 = level 1.3
        ctx->refs = 1;
        return;
    }
    // Simple Profile: no quarter-pel, no global motion compensation, no
    // B-frames. Four motion vectors per macroblock and AC prediction are
    // Simple Profile tools; the encoder writes level 1 unless told.
    ctx->profile = FF_PROFILE_MPEG4_SIMPLE;
    ctx->level = preset.level;  // 3, or 4 for 4a
    ctx->flags |= AV_CODEC_FLAG_4MV | AV_CODEC_FLAG_AC_PRED;
    ctx->mb_decision = FF_MB_DECISION_RD;
    // The decoder is taken to start with its buffer a quarter full (the
    // default is three quarters): the first seconds then get little more
    // than the maximum rate, which keeps the start, and the average of a
    // short clip, near the target.
    ctx->rc_initial_buffer_occupancy = preset.videoBufferSize / 4;
    // The default tolerance (4 Mbit) lets the average drift several per
    // cent above the target on busy pictures; a second's worth holds it to
    // the target.
    ctx->bit_rate_tolerance = preset.videoTargetRate;
}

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
    av::Dictionary options;
    SetVideoOptions(preset, ctx.get(), &options);
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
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

// A stream of `output` for what `encoder` makes.
bool AddStream(AVFormatContext* output, const AVCodecContext* encoder, std::string* error)
{
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, encoder) < 0) {
        *error = "cannot set up the output streams";
        return false;
    }
    st->time_base = encoder->time_base;
    // The encoder's buffer model (maximum rate, buffer size) goes into the
    // header: the MP4 muxer writes it as the stream's maximum bit rate and
    // decoding buffer size.
    for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
        const AVPacketSideData& side = encoder->coded_side_data[i];
        uint8_t* copy = av_stream_new_side_data(st, side.type, side.size);
        if (!copy) {
            *error = "out of memory";
            return false;
        }
        memcpy(copy, side.data, side.size);
    }
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        st->avg_frame_rate = encoder->framerate;
        st->r_frame_rate = encoder->framerate;
        st->sample_aspect_ratio = encoder->sample_aspect_ratio;
    }
    return true;
}

}  // namespace

OutputMux::OutputMux(std::string outputPath, const Preset& preset, AVIOInterruptCB interrupt)
    : outputPath_(std::move(outputPath)), preset_(preset), interrupt_(interrupt)
{
}

OutputMux::~OutputMux() { Close(); }

bool OutputMux::Open(std::string* error)
{
    if (!CreateWorkFile(error))
        return false;
    const std::string url = "file:" + partPath_;
    AVFormatContext* raw = nullptr;
    // H.264 goes through the iPod flavour of the MP4 muxer, which adds the
    // box the players' newer firmware wants after the avcC; its colours are
    // tagged in the stream's own VUI. MPEG-4 Visual has nowhere to say its
    // colours but the sample entry's colr box, which only the plain MP4
    // flavour writes; it gets the iPod's brand there.
    const char* muxer = preset_.codec == VideoCodec::H264 ? "ipod" : "mp4";
    const int ret = avformat_alloc_output_context2(&raw, nullptr, muxer, url.c_str());
    if (ret < 0 || !raw) {
        *error = std::string("FFmpeg has no ") + muxer + " muxer";
        return false;
    }
    output_.reset(raw);
    const bool globalHeader = output_->oformat->flags & AVFMT_GLOBALHEADER;
    videoEncoder_ = OpenVideoEncoder(preset_, globalHeader, error);
    if (videoEncoder_)
        audioEncoder_ = OpenAudioEncoder(preset_, globalHeader, error);
    if (!videoEncoder_ || !audioEncoder_)
        return false;
    return AddStreams(error) && AddChapters(error) && WriteHeader(error);
}

bool OutputMux::AddChapters(std::string* error)
{
    // The MP4 muxer writes them as a chapter text track and a Nero chapter
    // list; the context frees them with itself.
    constexpr AVRational kMillisecond{1, 1000};
    for (const OutputChapter& chapter : chapters_) {
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        auto* grown = out ? static_cast<AVChapter**>(av_realloc_array(output_->chapters, output_->nb_chapters + 1,
                                                                      sizeof(AVChapter*)))
                          : nullptr;
        if (!grown) {
            av_free(out);
            *error = "out of memory";
            return false;
        }
        output_->chapters = grown;
        output_->chapters[output_->nb_chapters++] = out;
        out->id = output_->nb_chapters;
        out->time_base = kMillisecond;
        out->start = std::llround(chapter.start * 1000.0);
        out->end = std::llround(chapter.end * 1000.0);
        if (!chapter.title.empty())
            av_dict_set(&out->metadata, "title", chapter.title.c_str(), 0);
    }
    return true;
}

bool OutputMux::CreateWorkFile(std::string* error)
{
    // The work file is created anew, under a name nobody uses yet, so that
    // nothing already there (another program's download, a link placed to
    // lead elsewhere) is truncated or written through.
    part_ = WorkFile::Create(outputPath_, error);
    if (!part_)
        return false;
    partPath_ = part_->Path();
    partIo_ = std::make_unique<FdIo>(part_->Fd(), true, false, interrupt_);
    if (!partIo_->Context()) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool OutputMux::AddStreams(std::string* error)
{
    // Stream kVideoStream, then kAudioStream.
    return AddStream(output_.get(), videoEncoder_.get(), error)
           && AddStream(output_.get(), audioEncoder_.get(), error);
}

bool OutputMux::WriteHeader(std::string* error)
{
    output_->pb = partIo_->Context();
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    output_->opaque = partIo_.get();
    output_->io_open = &OpenOwnFileForReading;
    output_->io_close2 = &CloseOwnFile;
    // The muxer reads the file back when it moves the index to the front; a
    // stop must be able to cut that short too.
    output_->interrupt_callback = interrupt_;

    if (!title_.empty())
        av_dict_set(&output_->metadata, "title", title_.c_str(), 0);

    av::Dictionary muxOptions;
    if (preset_.codec == VideoCodec::H264) {
        muxOptions.Set("movflags", "+faststart");  // the index before the data
    } else {
        muxOptions.Set("movflags", "+faststart+write_colr");
        muxOptions.Set("brand", "M4V ");
    }
    const int ret = avformat_write_header(output_.get(), muxOptions.Address());
    if (ret < 0) {
        *error = "cannot write the output header: " + av::ErrorText(ret);
        return false;
    }
    return true;
}

bool OutputMux::Drain(AVCodecContext* encoder, int streamIndex, std::string* error)
{
    av::PacketPtr packet = av::MakePacket();
    if (!packet) {
        *error = "out of memory";
        return false;
    }
    while (true) {
        int ret = avcodec_receive_packet(encoder, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            *error = std::string("the ") + encoder->codec->name + " encoder failed: " + av::ErrorText(ret);
            return false;
        }
        AVStream* st = output_->streams[streamIndex];
        packet->stream_index = streamIndex;
        av_packet_rescale_ts(packet.get(), encoder->time_base, st->time_base);
        {
            std::unique_lock lock(writeMutex_, std::defer_lock);
            {
                StageTimer timer(stats_, Stage::Mux, StageStats::Kind::WaitFront);
                lock.lock();
            }
            StageTimer timer(stats_, Stage::Mux, StageStats::Kind::Busy);
            if (stats_)
                stats_->Count(Stage::Mux);
            // Takes the packet's reference whether or not it succeeds.
            ret = av_interleaved_write_frame(output_.get(), packet.get());
            if (ret >= 0 && output_->pb->error < 0)
                ret = output_->pb->error;
        }
        if (ret < 0) {
            *error = "cannot write " + Shown(partPath_) + ": " + av::ErrorText(ret);
            return false;
        }
    }
}

bool OutputMux::Finish(std::string* error)
{
    int ret = av_write_trailer(output_.get());
    if (ret >= 0 && output_->pb->error < 0)
        ret = output_->pb->error;
    if (ret >= 0 && partIo_->FirstError() < 0)
        ret = partIo_->FirstError();
    if (ret < 0) {
        *error = "cannot finish " + Shown(partPath_) + ": " + av::ErrorText(ret);
        return false;
    }
    // Closing flushes the last buffered bytes; a full disk shows here too.
    output_->pb = nullptr;
    ret = partIo_->Close(/*sync=*/true);
    if (ret < 0) {
        *error = "cannot write " + Shown(partPath_) + ": " + av::ErrorText(ret);
        return false;
    }
    return true;
}

void OutputMux::Close()
{
    if (output_)
        output_->pb = nullptr;
    partIo_.reset();
    output_.reset();
}

}  // namespace tevarro::media
