#include "engines/video/video_stages.h"

#include "engines/video/media_input.h"
#include "engines/video/output_mux.h"
#include "engines/video/subtitle_stream.h"
#include "engines/video/video_filter.h"

#include <algorithm>

namespace tevarro::media {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

}  // namespace

// --- which picture fills which output frame ---------------------------------

bool PicturePicker::Take(av::FramePtr picture, int64_t slot)
{
    if (!picks_)
        return Give(std::move(picture), slot);
    // The held picture shows until this one's first frame.
    const int64_t from = std::max(heldSlot_, nextSlot_);
    if (held_ && slot > from) {
        if (!Give(std::move(held_), from))
            return false;
        nextSlot_ = slot;
    }
    held_ = std::move(picture);
    heldSlot_ = slot;
    return true;
}

bool PicturePicker::Flush()
{
    if (!held_)
        return true;
    return Give(std::move(held_), std::max(heldSlot_, nextSlot_));
}

bool PicturePicker::Give(av::FramePtr picture, int64_t slot)
{
    picture->pts = slot;
    return out_->Push(std::move(picture));
}

// --- thread 1: demux, decode the picture, hand sound packets on ------------

DemuxStage::DemuxStage(JobControl* control, const EncodePlan& plan, MediaInput* input, AVCodecContext* decoder,
                       std::string sourceName, DemuxLinks links)
    : control_(control), plan_(plan), input_(input), decoder_(decoder), sourceName_(std::move(sourceName)),
      links_(links), videoStream_(input->VideoStream()), picker_(links.decoded)
{
}

void DemuxStage::Run()
{
    packet_ = av::MakePacket();
    frame_ = av::MakeFrame();
    if (!packet_ || !frame_) {
        control_->Fail("out of memory");
        return;
    }
    // Pictures no output frame shows are dropped here, before the filters
    // spend time on them; a deinterlacer needs every picture, so then the
    // filter thread drops them after filtering.
    if (plan_.interlaced)
        picker_.PassEverything();
    // Seeking lands on a key frame at or before the start; the pictures
    // before the start are decoded, and the last of them shows at the start
    // itself when no picture falls exactly there.
    input_->SeekTo(plan_.videoStart);
    if (ReadAll() && !control_->Aborted())
        EndInput();
    if (stats_)
        stats_->AddThreadCpu(Stage::Decode);
}

bool DemuxStage::ReadAll()
{
    ContinuousTimestamps mender(input_->Format());
    while (!control_->Aborted()) {
        if (videoEnded_ && (links_.soundStream < 0 || *links_.soundSatisfied))
            break;
        int ret;
        {
            StageTimer timer(stats_, Stage::Demux, StageStats::Kind::Busy);
            ret = av_read_frame(input_->Format(), packet_.get());
        }
        if (ret == AVERROR(EAGAIN))
            continue;
        // The end of the file, or a damaged tail, ends the input; a failing
        // read (a medium pulled out) fails the encode instead of ending it
        // early with a frozen picture.
        if (ret == AVERROR_EOF || ret == AVERROR_INVALIDDATA || control_->Aborted())
            break;
        if (ret < 0) {
            control_->Fail("cannot read " + sourceName_ + ": " + ReadErrorText(ret));
            return false;
        }
        mender.Mend(packet_.get());
        if (stats_)
            stats_->Count(Stage::Demux);
        const int stream = packet_->stream_index;
        bool ok = true;
        if (stream == videoStream_ && !videoEnded_)
            ok = SendPicture(packet_.get());
        else if (links_.soundStream >= 0 && stream == links_.soundStream && !*links_.soundSatisfied)
            ok = PassSound(packet_.get());
        else
            av_packet_unref(packet_.get());
        if (!ok)
            return false;
    }
    return true;
}

bool DemuxStage::SendPicture(AVPacket* packet)
{
    input_->SkipUnneededBefore(plan_.videoStart, packet, decoder_);
    if (picker_.Picks() && plan_.thinOut && packet->pts != AV_NOPTS_VALUE && !OwnsASlot(plan_, packet->pts))
        decoder_->skip_frame = AVDISCARD_NONREF;
    // A damaged packet is skipped, as players do.
    {
        StageTimer timer(stats_, Stage::Decode, StageStats::Kind::Busy);
        avcodec_send_packet(decoder_, packet);
    }
    av_packet_unref(packet);
    return TakePictures();
}

bool DemuxStage::PassSound(AVPacket* packet)
{
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE) {
        contentEnd_ = std::max(contentEnd_, input_->ToSeconds(
            links_.soundStream, ts + std::max<int64_t>(packet->duration, 0)));
    }
    av::PacketPtr copy = av::MakePacket();
    if (!copy) {
        control_->Fail("out of memory");
        return false;
    }
    av_packet_move_ref(copy.get(), packet);
    // Refused once the sound has all it needs; nothing to do then.
    StageTimer timer(stats_, Stage::Demux, StageStats::Kind::WaitBack);
    links_.soundPackets->Push(std::move(copy));
    return true;
}

bool DemuxStage::TakePictures()
{
    while (!videoEnded_) {
        int ret;
        {
            StageTimer timer(stats_, Stage::Decode, StageStats::Kind::Busy);
            ret = avcodec_receive_frame(decoder_, frame_.get());
        }
        if (ret < 0)
            break;
        if (stats_)
            stats_->Count(Stage::Decode);
        if (!TakePicture())
            return false;
    }
    return true;
}

bool DemuxStage::TakePicture()
{
    int64_t ts = frame_->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = lastTs_ == AV_NOPTS_VALUE ? plan_.videoStartTs : lastTs_ + plan_.sourceInterval;
    lastTs_ = ts;
    // A picture lasts its packet's duration (a still held for long), or at
    // least the nominal frame interval.
    const int64_t lasts = std::max(plan_.sourceInterval, frame_->pkt_duration);
    contentEnd_ = std::max(contentEnd_, input_->ToSeconds(videoStream_, ts + lasts));
    if (firstPicture_) {
        firstPicture_ = false;
        if (frame_->interlaced_frame)
            picker_.PassEverything();
    }
    const int64_t slot = FirstSlot(plan_, ts - plan_.videoStartTs);
    if (slot >= plan_.frameCount) {
        videoEnded_ = true;
        av_frame_unref(frame_.get());
        return true;
    }
    av::FramePtr taken = av::MakeFrame();
    if (!taken) {
        control_->Fail("out of memory");
        return false;
    }
    av_frame_move_ref(taken.get(), frame_.get());
    StageTimer timer(stats_, Stage::Decode, StageStats::Kind::WaitBack);
    return picker_.Take(std::move(taken), slot);
}

bool DemuxStage::EndInput()
{
    if (!videoEnded_) {
        avcodec_send_packet(decoder_, nullptr);
        if (!TakePictures())
            return false;
    }
    int64_t endFrames = plan_.frameCount;
    int64_t endSamples = plan_.sampleCount;
    std::string error;
    if (!videoEnded_ && !EndBeforeStretch(plan_, contentEnd_, &endFrames, &endSamples, &error)) {
        control_->Fail(error);
        return false;
    }
    links_.gate->SetEnd(endFrames, endSamples);
    {
        StageTimer timer(stats_, Stage::Decode, StageStats::Kind::WaitBack);
        if (!picker_.Flush())
            return false;
    }
    links_.decoded->Close();
    links_.soundPackets->Close();
    return true;
}

// --- thread 2: deinterlace, rotate, scale, letterbox; constant frame rate ---

FilterStage::FilterStage(JobControl* control, const EncodePlan& plan, const Preset& preset,
                         std::string sourceName, BoundedQueue<av::FramePtr>* decoded,
                         BoundedQueue<av::FramePtr>* scaled, EndGate* gate)
    : control_(control), plan_(plan), preset_(preset), sourceName_(std::move(sourceName)), decoded_(decoded),
      scaled_(scaled), gate_(gate)
{
}

FilterStage::~FilterStage() = default;

void FilterStage::Run()
{
    Work();
    if (stats_)
        stats_->AddThreadCpu(Stage::Filter);
}

void FilterStage::Work()
{
    out_ = av::MakeFrame();
    if (!out_) {
        control_->Fail("out of memory");
        return;
    }
    while (std::optional<av::FramePtr> frame = Next()) {
        if (!Filter(frame->get()))
            return;
    }
    if (control_->Aborted())
        return;
    if (filter_) {
        StageTimer timer(stats_, Stage::Filter, StageStats::Kind::Busy);
        filter_->Push(nullptr);
        if (!Drain())
            return;
    }
    if (!held_) {
        control_->Fail("no picture of " + sourceName_ + " could be decoded in the stretch");
        return;
    }
    StageTimer timer(stats_, Stage::Filter, StageStats::Kind::Busy);
    if (FillToEnd())
        scaled_->Close();
}

std::optional<av::FramePtr> FilterStage::Next()
{
    StageTimer timer(stats_, Stage::Filter, StageStats::Kind::WaitFront);
    return decoded_->Pop();
}

bool FilterStage::Filter(AVFrame* picture)
{
    if (stats_)
        stats_->Count(Stage::Filter);
    StageTimer timer(stats_, Stage::Filter, StageStats::Kind::Busy);
    if (!filter_) {
        PictureTarget target;
        target.width = preset_.width;
        target.height = preset_.height;
        target.format = AV_PIX_FMT_YUV420P;
        target.letterbox = true;
        target.rotation = plan_.rotation;
        target.deinterlace = plan_.interlaced || picture->interlaced_frame;
        target.source = plan_.picture;
        filter_ = std::make_unique<VideoFilter>(target, plan_.slotTime);
    }
    const int ret = filter_->Push(picture);
    if (ret < 0) {
        control_->Fail(filter_->Error().empty() ? "the picture filters failed: " + av::ErrorText(ret)
                                                : filter_->Error());
        return false;
    }
    return Drain();
}

bool FilterStage::Drain()
{
    int ret;
    while ((ret = filter_->Pull(out_.get())) >= 0) {
        const int64_t slot = av_rescale_q(out_->pts, filter_->OutputTimeBase(), plan_.slotTime);
        if (held_ && !FillUntil(slot))
            return false;
        held_ = av::MakeFrame();
        if (!held_) {
            control_->Fail("out of memory");
            return false;
        }
        av_frame_move_ref(held_.get(), out_.get());
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        control_->Fail("the picture filters failed: " + av::ErrorText(ret));
        return false;
    }
    return true;
}

// Pictures come with the output frame they show from (their pts); each
// fills the frames up to the next one's, so pictures are repeated as the
// rates require (and dropped when two start at the same frame).
bool FilterStage::FillUntil(int64_t endSlot)
{
    endSlot = std::min(endSlot, plan_.frameCount);
    for (; nextSlot_ < endSlot; ++nextSlot_) {
        av::FramePtr copy = av::RefFrame(held_.get());
        if (!copy) {
            control_->Fail("out of memory");
            return false;
        }
        copy->pts = nextSlot_;
        copy->pict_type = AV_PICTURE_TYPE_NONE;  // let the encoder place key frames
        // Subtitles change on the output's frames, not the source's.
        if (subtitles_
            && !subtitles_->Draw(plan_.videoStart + nextSlot_ * av_q2d(plan_.slotTime), filter_->Area(), copy.get())) {
            control_->Fail("out of memory");
            return false;
        }
        const StageStats::Clock::time_point since = stats_ ? StageStats::Clock::now() : StageStats::Clock::time_point{};
        const bool pushed = scaled_->Push(std::move(copy));
        if (stats_) {
            // Waiting for room is not the filter's work, though it happens inside it.
            stats_->Add(Stage::Filter, StageStats::Kind::WaitBack, since);
            stats_->AddNs(Stage::Filter, StageStats::Kind::Busy,
                          -std::chrono::duration_cast<std::chrono::nanoseconds>(StageStats::Clock::now() - since).count());
        }
        if (!pushed)
            return false;
    }
    return true;
}

// The last picture shows until the output's end, known once the demuxer
// has reached it.
bool FilterStage::FillToEnd()
{
    int64_t endFrames = 0;
    int64_t endSamples = 0;
    return gate_->WaitForEnd(&endFrames, &endSamples) && FillUntil(endFrames);
}

// --- thread 3: encode the picture -----------------------------------------

VideoEncodeStage::VideoEncodeStage(JobControl* control, const EncodePlan& plan, OutputMux* mux,
                                   BoundedQueue<av::FramePtr>* scaled, EndGate* gate, ProgressFn progress)
    : control_(control), plan_(plan), mux_(mux), scaled_(scaled), gate_(gate), progress_(std::move(progress))
{
}

void VideoEncodeStage::Run()
{
    AVCodecContext* encoder = mux_->VideoEncoder();
    const double step = av_q2d(encoder->time_base);
    while (std::optional<av::FramePtr> frame = Next()) {
        StageTimer timer(stats_, Stage::VideoEncode, StageStats::Kind::Busy);
        if (stats_)
            stats_->Count(Stage::VideoEncode);
        const int64_t slot = (*frame)->pts;
        const int ret = avcodec_send_frame(encoder, frame->get());
        if (ret < 0) {
            control_->Fail("the video encoder failed: " + av::ErrorText(ret));
            return;
        }
        if (!Drain())
            return;
        gate_->VideoEncodedTo((slot + 1) * step);
        ReportProgress(std::min((slot + 1) * step, plan_.length));
    }
    if (!control_->Aborted()) {
        StageTimer timer(stats_, Stage::VideoEncode, StageStats::Kind::Busy);
        avcodec_send_frame(encoder, nullptr);
        if (Drain())
            gate_->VideoFinished();
    }
    if (stats_)
        stats_->AddThreadCpu(Stage::VideoEncode);
}

std::optional<av::FramePtr> VideoEncodeStage::Next()
{
    StageTimer timer(stats_, Stage::VideoEncode, StageStats::Kind::WaitFront);
    return scaled_->Pop();
}

bool VideoEncodeStage::Drain()
{
    std::string error;
    if (!mux_->Drain(mux_->VideoEncoder(), OutputMux::kVideoStream, &error)) {
        control_->Fail(error);
        return false;
    }
    return true;
}

void VideoEncodeStage::ReportProgress(double position)
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < kProgressInterval)
        return;
    lastReport_ = now;
    progress_(position);
}

}  // namespace tevarro::media
