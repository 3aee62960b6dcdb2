/*
 * The sound's thread of an encode. `Work` reads packets, either from the shared queue or from its
 * own input, and decodes them. It places each frame with `SoundTimeline`, resamples it, queues the
 * kept samples in a FIFO and encodes them in encoder-sized frames that `OutputMux` takes.
 * Afterwards it pads with silence up to the picture's end and flushes the encoder. For each frame
 * the order is `Place`, then `Keep`, then `Add` once samples are written. A failure goes through
 * `JobControl::Fail` and returns false up every caller.
 */
#include "engines/video/audio_stage.h"

#include "engines/video/media_input.h"
#include "engines/video/output_mux.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tevarro::media {

namespace {

// The sound may be encoded this far ahead of the picture; beyond that it
// waits, so that the muxer's interleaving buffer stays small.
constexpr double kAudioLeadSeconds = 5.0;

}  // namespace

bool SoundTimeline::Place(std::optional<double> seconds, int samples, int sampleRate, int64_t* silence)
{
    *silence = 0;
    // The time comes from the timestamp, or else from where the previous frame ended; `nextTime_`
    // is measured at the input's own rate.
    const double t = seconds ? *seconds : nextTime_;
    nextTime_ = t + static_cast<double>(samples) / sampleRate;
    // Once started, every frame is kept; trimming to the wanted count happens in `Keep`.
    if (started_)
        return true;
    // Until the start, every frame is placed by its own timestamp and those
    // that end before it are dropped. The first frames after a seek can
    // carry the timestamp of the frame after them (AC-3 in MPEG program
    // streams, where reading resumes in the middle of a frame), so they
    // must not set the timeline for the rest.
    if (nextTime_ <= start_ + 1e-9)
        return false;
    started_ = true;
    // The offset is in output samples. With start 10.0 and rate 48000, t = 10.5 gives 24000
    // samples of leading silence, and t = 9.98 gives 960 samples to skip.
    const int64_t offset = std::llround((t - start_) * rate_);
    if (offset > 0)
        *silence = std::min(offset, wanted_);  // the sound begins after the clip does
    else
        skip_ = -offset;
    return true;
}

int SoundTimeline::Keep(int n, int* offset)
{
    *offset = 0;
    // With 960 still to skip and n = 1024, 960 are dropped, the offset is 960, and at most 64
    // remain.
    if (skip_ > 0) {
        const int dropped = static_cast<int>(std::min<int64_t>(skip_, n));
        skip_ -= dropped;
        *offset = dropped;
    }
    // This caps the count at what the output still wants; `taken_` only grows through `Add`, after
    // the caller has written.
    const int64_t keep = std::min<int64_t>(n - *offset, wanted_ - taken_);
    return keep > 0 ? static_cast<int>(keep) : 0;
}

// The converter targets the encoder's rate, channel count and format; the timeline wants the
// smaller of `sampleCount` and `audioLimit`.
AudioStage::AudioStage(JobControl* control, const EncodePlan& plan, OutputMux* mux, SoundSource source,
                       BoundedQueue<av::PacketPtr>* packets, std::atomic<bool>* satisfied, EndGate* gate)
    : control_(control), plan_(plan), mux_(mux), encoder_(mux->AudioEncoder()), source_(std::move(source)),
      packets_(packets), satisfied_(satisfied), gate_(gate),
      converter_(encoder_->sample_rate, encoder_->ch_layout.nb_channels, encoder_->sample_fmt),
      timeline_(plan.audioStart, std::min(plan.sampleCount, plan.audioLimit), encoder_->sample_rate)
{
}

void AudioStage::Run()
{
    const StageStats::Clock::time_point start = StageStats::Clock::now();
    Work();
    if (stats_ && StageStatsOn()) {
        // Busy: all but the waits.
        const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(StageStats::Clock::now() - start).count();
        // Busy time is the wall time less the time recorded waiting on the front and the back.
        stats_->AddNs(Stage::Audio, StageStats::Kind::Busy,
                      wall - stats_->Ns(Stage::Audio, StageStats::Kind::WaitFront)
                          - stats_->Ns(Stage::Audio, StageStats::Kind::WaitBack));
        stats_->AddThreadCpu(Stage::Audio);
    }
}

void AudioStage::Work()
{
    // The FIFO starts with room for four encoder frames.
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels,
                                    encoder_->frame_size * 4));
    decoded_ = av::MakeFrame();
    converted_ = av::MakeFrame();
    ownPacket_ = av::MakePacket();
    if (!fifo_ || !decoded_ || !converted_ || !ownPacket_) {
        control_->Fail("out of memory");
        return;
    }
    // Without a sound stream, the stage goes straight to silence.
    if (source_.stream >= 0) {
        if (!ReadSound() || control_->Aborted())
            return;
        // Enough sound, or its end: the demuxer need not pass on any more.
        *satisfied_ = true;
        // This stage takes nothing more from the shared queue.
        if (source_.shared)
            packets_->Abort();
        // Flushing is needed only while the output still wants samples.
        if (!timeline_.Full() && !FlushDecoder())
            return;
    }
    // This runs also when there is no stream, giving a silent track of the picture's length.
    EndWithSilence();
}

bool AudioStage::ReadSound()
{
    while (!control_->Aborted() && !timeline_.Full()) {
        av::PacketPtr packet;
        const Next next = NextPacket(&packet);
        if (next == Next::End)
            break;
        if (next == Next::Failed)
            return false;
        if (next == Next::Again)
            continue;
        if (stats_)
            stats_->Count(Stage::Audio);
        // The send's result is ignored; a rejected packet yields no frames.
        avcodec_send_packet(source_.decoder, packet.get());  // damaged packets are skipped
        if (!TakeFrames())
            return false;
    }
    return true;
}

AudioStage::Next AudioStage::NextPacket(av::PacketPtr* packet)
{
    if (source_.shared) {
        StageTimer timer(stats_, Stage::Audio, StageStats::Kind::WaitFront);
        std::optional<av::PacketPtr> next = packets_->Pop();
        if (!next)
            return Next::End;
        *packet = std::move(*next);
        return Next::Got;
    }
    // The stage's own input reads every stream; packets of other streams are dropped below.
    const int ret = av_read_frame(source_.input->Format(), ownPacket_.get());
    // The end of the file, undecodable data and an abort all end the sound, not the job.
    if (ret == AVERROR_EOF || ret == AVERROR_INVALIDDATA || control_->Aborted())
        return Next::End;
    if (ret == AVERROR(EAGAIN))
        return Next::Again;
    if (ret < 0) {
        control_->Fail("cannot read " + source_.name + ": " + ReadErrorText(ret));
        return Next::Failed;
    }
    if (ownPacket_->stream_index != source_.stream) {
        av_packet_unref(ownPacket_.get());
        return Next::Again;
    }
    *packet = av::MakePacket();
    if (!*packet) {
        control_->Fail("out of memory");
        return Next::Failed;
    }
    // Moving the reference leaves `ownPacket_` empty for the next read.
    av_packet_move_ref(packet->get(), ownPacket_.get());
    return Next::Got;
}

bool AudioStage::TakeFrames()
{
    // Frames are taken until the decoder needs more input or the output has enough.
    while (!timeline_.Full() && avcodec_receive_frame(source_.decoder, decoded_.get()) >= 0) {
        if (!TakeFrame())
            return false;
    }
    return !control_->Aborted();
}

bool AudioStage::TakeFrame()
{
    const int64_t ts = decoded_->best_effort_timestamp;
    std::optional<double> seconds;
    if (ts != AV_NOPTS_VALUE)
        seconds = source_.input->ToSeconds(source_.stream, ts);
    // A frame without a rate is taken at the encoder's rate.
    const int inRate = decoded_->sample_rate > 0 ? decoded_->sample_rate : encoder_->sample_rate;
    int64_t silence = 0;
    // Frames ending before the clip's start are released and skipped.
    if (!timeline_.Place(seconds, decoded_->nb_samples, inRate, &silence)) {
        av_frame_unref(decoded_.get());
        return true;
    }
    if (silence > 0) {
        if (!WriteSilence(silence))
            return false;
        timeline_.Add(silence);
    }
    // `n` is the number of converted samples ready now; the converter may hold some back.
    const int n = converter_.Convert(decoded_.get(), converted_.get());
    av_frame_unref(decoded_.get());
    if (n < 0) {
        control_->Fail("cannot resample the sound: " + av::ErrorText(n));
        return false;
    }
    if (n > 0 && !AddConverted(n))
        return false;
    // When the shared packet queue is full the demuxer waits on this thread;
    // then the sound goes on regardless, so the two can never wait on each other.
    StageTimer timer(stats_, Stage::Audio, StageStats::Kind::WaitBack);
    // The sound position is in seconds, for example 240000 samples taken at 48000 Hz is 5 s. Past
    // the lead it waits for the video.
    gate_->WaitForVideo(static_cast<double>(timeline_.Taken()) / encoder_->sample_rate, kAudioLeadSeconds,
                        [this] { return source_.shared && packets_->Full(); });
    return true;
}

bool AudioStage::AddConverted(int n)
{
    int offset = 0;
    const int keep = timeline_.Keep(n, &offset);
    if (keep <= 0)
        return true;
    // Gives one pointer per channel into `extended_data`, each advanced past the samples `Keep`
    // dropped.
    void* planes[AV_NUM_DATA_POINTERS] = {};
    const int bytesPerSample = av_get_bytes_per_sample(encoder_->sample_fmt);
    for (int c = 0; c < encoder_->ch_layout.nb_channels; ++c)
        planes[c] = converted_->extended_data[c] + offset * bytesPerSample;
    if (av_audio_fifo_write(fifo_.get(), planes, keep) < keep) {
        control_->Fail("out of memory");
        return false;
    }
    timeline_.Add(keep);
    return EncodeFromFifo(false);
}

bool AudioStage::FlushDecoder()
{
    // A null packet puts the decoder into draining, so its remaining frames come out.
    avcodec_send_packet(source_.decoder, nullptr);
    if (!TakeFrames())
        return false;
    int n;
    // Converting null drains the samples the resampler still holds.
    while (!timeline_.Full() && (n = converter_.Convert(nullptr, converted_.get())) > 0) {
        if (!AddConverted(n))
            return false;
    }
    return true;
}

// No sound, or it ended early: silence to the picture's length.
bool AudioStage::EndWithSilence()
{
    int64_t endFrames = 0;
    int64_t endSamples = 0;
    {
        StageTimer timer(stats_, Stage::Audio, StageStats::Kind::WaitBack);
        // This waits until the picture's length in samples is known; false ends the stage.
        if (!gate_->WaitForEnd(&endFrames, &endSamples))
            return false;
    }
    // Silence covers only what the sound fell short of.
    if (endSamples > timeline_.Taken() && !WriteSilence(endSamples - timeline_.Taken()))
        return false;
    if (!EncodeFromFifo(true))
        return false;
    // A null frame flushes the encoder; `Drain` then passes its last packets to the muxer.
    avcodec_send_frame(encoder_, nullptr);
    return Drain();
}

bool AudioStage::WriteSilence(int64_t samples)
{
    const int channels = encoder_->ch_layout.nb_channels;
    constexpr int kChunk = 4096;
    std::vector<float> zeros(kChunk, 0.0f);
    // Every channel's pointer points at the same zeroed chunk. For example, 10000 samples are
    // written as 4096, 4096 and 1808, each followed by an encode.
    std::vector<void*> planes(channels, zeros.data());
    while (samples > 0) {
        const int n = static_cast<int>(std::min<int64_t>(samples, kChunk));
        if (av_audio_fifo_write(fifo_.get(), planes.data(), n) < n) {
            control_->Fail("out of memory");
            return false;
        }
        samples -= n;
        if (!EncodeFromFifo(false))
            return false;
    }
    return true;
}

bool AudioStage::EncodeFromFifo(bool last)
{
    // An encoder reporting no frame size gets frames of 1024 samples.
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    AVAudioFifo* fifo = fifo_.get();
    // Only full frames go out unless `last` is set; then, with 2500 samples queued, they go as
    // 1024, 1024 and a short 452.
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
        if (control_->Aborted())
            return false;
        const int n = std::min(frameSize, av_audio_fifo_size(fifo));
        av::FramePtr frame = av::MakeFrame();
        if (!frame) {
            control_->Fail("out of memory");
            return false;
        }
        frame->nb_samples = n;
        frame->format = encoder_->sample_fmt;
        frame->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0
            || av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) {
            control_->Fail("out of memory");
            return false;
        }
        // Timestamps count samples handed to the encoder.
        frame->pts = pts_;
        pts_ += n;
        const int ret = avcodec_send_frame(encoder_, frame.get());
        if (ret < 0) {
            control_->Fail("the AAC encoder failed: " + av::ErrorText(ret));
            return false;
        }
        if (!Drain())
            return false;
    }
    return true;
}

bool AudioStage::Drain()
{
    std::string error;
    // The muxer writes the encoder's ready packets to the audio stream.
    if (!mux_->Drain(encoder_, OutputMux::kAudioStream, &error)) {
        control_->Fail(error);
        return false;
    }
    return true;
}

}  // namespace tevarro::media
