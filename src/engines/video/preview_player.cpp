/*
 * Plays a stretch of a clip on two threads that share this object. The decoder thread, through the
 * nested Decoder, reads the stretch once, turns pictures into RGB32 QImages in a three-slot queue
 * and writes converted sound to the ring at its timeline position. The presenter thread pops each
 * picture, waits for the clock to reach it, hands it to the frame callback and reports the
 * position. The clock is the ring's heard time when there is a ring, otherwise the steady clock
 * anchored at the first picture and shifted by pauses. clockMutex_ guards that state and the pause
 * flag. Stop sets the stop flag, aborts the queue and ring, and wakes waiters before joining.
 */
#include "engines/video/preview_player.h"

#include "engines/local_path.h"

#include "engines/video/audio_convert.h"
#include "engines/video/media_input.h"
#include "engines/video/sound_ring.h"
#include "engines/video/video_filter.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tevarro::media {

namespace {

constexpr auto kPositionInterval = std::chrono::milliseconds(200);
constexpr double kLateSeconds = 0.1;  // a picture this late is skipped

// Copies row by row because the frame's linesize can exceed width * 4 with padding. Expects an
// RGB32 frame. A null image, from a failed allocation, is returned as it is.
QImage ToImage(const AVFrame* frame)
{
    // AV_PIX_FMT_RGB32 is QImage's RGB32 layout: 0xAARRGGBB in native order.
    QImage image(frame->width, frame->height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const int rowBytes = frame->width * 4;
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(image.scanLine(y), frame->data[0] + y * frame->linesize[0], rowBytes);
    return image;
}

}  // namespace

PreviewPlayer::PreviewPlayer(ClipSource clip, PreviewSound sound, FrameFn frame, PositionFn position)
    : clip_(std::move(clip)), sound_(sound), frameFn_(std::move(frame)), positionFn_(std::move(position))
{
}

PreviewPlayer::~PreviewPlayer() { Stop(); }

void PreviewPlayer::Start()
{
    // A system out of threads gets no preview rather than an aborted
    // program; a thread already started is ended again.
    try {
        decoder_ = std::thread([this] { Decode(); });
        presenter_ = std::thread([this] { Present(); });
    } catch (const std::system_error&) {
        Stop();
    }
}

void PreviewPlayer::Stop()
{
    // The flag is set first so each loop sees it once woken. The queue and ring are then aborted
    // so that neither thread stays blocked in a push, pop or write.
    stop_ = true;
    pictures_.Abort();
    if (sound_.ring)
        sound_.ring->Abort();
    {
        // Wakes a paused WaitUntil at once rather than after its 50 ms timeout.
        std::lock_guard lock(clockMutex_);
        resumed_.notify_all();
    }
    // The destructor calls Stop again after an explicit Stop; joinable keeps that second call from
    // joining twice.
    if (decoder_.joinable())
        decoder_.join();
    if (presenter_.joinable())
        presenter_.join();
}

void PreviewPlayer::Pause()
{
    std::lock_guard lock(clockMutex_);
    // A repeated Pause keeps the first pausedAt_.
    if (!paused_) {
        paused_ = true;
        pausedAt_ = std::chrono::steady_clock::now();
    }
}

void PreviewPlayer::Resume()
{
    std::lock_guard lock(clockMutex_);
    if (paused_) {
        paused_ = false;
        // Moves the system clock's zero later by the paused span, so the clock reads on from where
        // it stopped. Paused at 3.0 s for 2 s, Clock reads 3.0 again on resume.
        clockZero_ += std::chrono::steady_clock::now() - pausedAt_;
        resumed_.notify_all();
    }
}

double PreviewPlayer::Clock() const
{
    // With no ring, the clock reads 0 until the first picture starts it, and while paused it stays
    // frozen at pausedAt_.
    double seconds = 0.0;
    if (sound_.ring) {
        seconds = sound_.ring->HeardSeconds();
    } else {
        std::lock_guard lock(clockMutex_);
        if (clockRunning_) {
            const auto now = paused_ ? pausedAt_ : std::chrono::steady_clock::now();
            seconds = std::chrono::duration<double>(now - clockZero_).count();
        }
    }
    const double length = length_.load();
    // Capped at the clip's length once that is known. For example, 10.3 s of sound heard in a 10 s
    // clip reads 10.
    return length > 0.0 ? std::min(seconds, length) : seconds;
}

void PreviewPlayer::ReportPosition(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    // Throttled to once every 200 ms unless forced. lastReport_ is read and written only on the
    // presenter thread.
    if (!force && now - lastReport_ < kPositionInterval)
        return;
    lastReport_ = now;
    // Skips the callback once Stop has set the flag.
    if (!stop_)
        positionFn_(Clock());
}

bool PreviewPlayer::WaitUntil(double seconds)
{
    while (!stop_) {
        {
            // The lock is released before Clock() is called, because Clock takes clockMutex_
            // itself when there is no ring, and std::mutex is not recursive.
            std::unique_lock lock(clockMutex_);
            if (paused_) {
                // Waits in 50 ms steps so a stop is still seen. While paused the clock is not
                // read, so no picture counts as reached.
                resumed_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
        }
        const double now = Clock();
        if (now >= seconds)
            return true;
        ReportPosition(false);
        // Polls rather than sleeping straight to the target, since a ring's clock can move on its
        // own. A picture 0.5 s away sleeps 10 ms; one 0.3 ms away sleeps 1 ms.
        const double wait = std::clamp(seconds - now, 0.001, 0.01);
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    return false;
}

void PreviewPlayer::Present()
{
    bool first = true;
    // The loop ends on Pop's empty result. The decoder closes the queue when it is done, and Stop
    // aborts it.
    while (std::optional<Picture> picture = pictures_.Pop()) {
        if (first) {
            // The first picture shows at once and starts the system clock.
            first = false;
            std::lock_guard lock(clockMutex_);
            clockRunning_ = true;
            // Sets the zero back by the picture's time so the clock reads that time now: a first
            // picture at 0.04 s makes Clock return 0.04 at once.
            clockZero_ = std::chrono::steady_clock::now()
                         - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(std::max(0.0, picture->seconds)));
            // If already paused, the clock stays frozen at this picture's time, and Resume's shift
            // counts from this moment.
            if (paused_)
                pausedAt_ = std::chrono::steady_clock::now();
        } else {
            if (!WaitUntil(picture->seconds))
                return;
            // A late picture is dropped without a report. A picture due at 2.00 with the clock at
            // 2.15 is past 2.10, so it is skipped.
            if (Clock() > picture->seconds + kLateSeconds)
                continue;
        }
        // Checked again after the wait so a stopped player does not call frameFn_.
        if (stop_)
            return;
        frameFn_(picture->image);
        ReportPosition(false);
    }
    // The last picture stays up while the clock runs on to length_. The forced report then gives
    // the end position even within the 200 ms throttle. When Open failed before setting length_,
    // the wait on 0 returns at once.
    if (stop_)
        return;
    // Let the last picture (and the sound) run to the end of the clip.
    if (WaitUntil(length_.load()))
        ReportPosition(true);
}

// The decoder thread's work: the clip's stretch read once, its pictures
// scaled and queued for the presenter, its sound written to the ring at
// its place on the clip's timeline.
class PreviewPlayer::Decoder {
public:
    // The Interrupt is built on the player's stop flag and passed to MediaInput::Open.
    explicit Decoder(PreviewPlayer& player) : player_(player), interrupt_(&player.stop_) {}
    void Run();

private:
    bool Open();
    bool OpenStreams();
    void ReadAll();
    void Finish();
    bool Deliver();
    bool Show(av::FramePtr decoded);
    bool TakeVideo();
    bool TakeAudio();
    bool WriteSound(int frames);

    PreviewPlayer& player_;
    // A reference into the player's const sound settings; the player outlives the Decoder, which
    // ends before Stop's join returns.
    const PreviewSound& sound_ = player_.sound_;
    Interrupt interrupt_;
    MediaInput input_;
    double start_ = 0.0;  // the stretch, seconds of the file
    double end_ = 0.0;
    int videoStream_ = -1;
    int audioStream_ = -1;
    av::CodecContextPtr video_;
    av::CodecContextPtr audio_;
    std::unique_ptr<AudioConverter> converter_;
    int64_t totalFrames_ = 0;    // sound frames of the clip
    int64_t soundPosition_ = -1; // timeline position of the next sound frame; -1 before the first
    bool soundEnded_ = true;
    bool videoEnded_ = false;
    PictureTarget target_;
    std::unique_ptr<VideoFilter> filter_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    av::FramePtr converted_;
    av::FramePtr before_;  // the newest picture before the start
};

// The Decoder lives on the decoder thread's stack, so its FFmpeg objects are freed on that thread
// when Run returns.
void PreviewPlayer::Decode()
{
    Decoder decoder(*this);
    decoder.Run();
}

void PreviewPlayer::Decoder::Run()
{
    // Every path closes the queue, so the presenter's Pop loop ends. After a failed Open, length_
    // is still 0.
    if (!Open()) {
        player_.pictures_.Close();
        return;
    }
    ReadAll();
    Finish();
    // Started once all sound has been written, whatever happened while reading.
    if (sound_.ring)
        sound_.ring->StartClock();
    player_.pictures_.Close();
}

bool PreviewPlayer::Decoder::Open()
{
    packet_ = av::MakePacket();
    frame_ = av::MakeFrame();
    converted_ = av::MakeFrame();
    if (!packet_ || !frame_ || !converted_)
        return false;  // out of memory: nothing to show
    std::string error;
    // A file without a video stream gives no preview.
    if (!input_.Open(LocalBytes(player_.clip_.file).toStdString(), &interrupt_, &error)
        || input_.VideoStream() < 0) {
        return false;
    }
    // The stretch is clipped to the file's length. A clip from 5 s to 30 s in a 20 s file plays 5
    // to 20, with length_ 15. The negated test below also rejects a stop at or before the start,
    // and NaN.
    start_ = std::max(0.0, player_.clip_.start);
    end_ = player_.clip_.stop;
    const double sourceLength = input_.DurationSeconds();
    if (sourceLength > 0.0)
        end_ = std::min(end_, sourceLength);
    if (!(end_ > start_))
        return false;
    // Set before OpenStreams, which derives totalFrames_ from it.
    player_.length_ = end_ - start_;
    if (!OpenStreams())
        return false;

    // RGB32 is the layout ToImage copies; no letterbox means the picture keeps its own aspect
    // ratio.
    target_.width = kMaxWidth;
    target_.height = kMaxHeight;
    target_.format = AV_PIX_FMT_RGB32;
    target_.letterbox = false;
    target_.rotation = input_.VideoRotation();
    target_.deinterlace = false;
    target_.source = input_.VideoPicture();  // on screen as in the output: same matrix, same tone-map
    // The seek's result is not checked; TakeVideo and WriteSound still trim anything before
    // start_.
    input_.SeekTo(start_);
    return true;
}

bool PreviewPlayer::Decoder::OpenStreams()
{
    std::string error;
    videoStream_ = input_.VideoStream();
    video_ = input_.OpenDecoder(videoStream_, 0, &error);
    if (!video_)
        return false;
    // Sound is decoded only when a ring is given. When there is no audio stream or its decoder
    // fails to open, audio_ is null and the clip plays silent.
    audioStream_ = sound_.ring ? input_.AudioStream() : -1;
    audio_ = audioStream_ >= 0 ? input_.OpenDecoder(audioStream_, 1, &error) : nullptr;
    converter_ = std::make_unique<AudioConverter>(sound_.sampleRate, sound_.channels, sound_.format);
    // For example, a 15 s clip at 48000 Hz is 720000 sound frames.
    totalFrames_ = std::llround(player_.length_.load() * sound_.sampleRate);
    soundEnded_ = !audio_;
    // With no sound to write, the ring's clock is started now rather than after reading.
    if (sound_.ring && !audio_)
        sound_.ring->StartClock();
    return true;
}

void PreviewPlayer::Decoder::ReadAll()
{
    // Ends on stop, when both streams are past the stretch, at end of file or a read error, or
    // when handing on a picture or sound fails.
    while (!player_.stop_ && !(videoEnded_ && soundEnded_)) {
        if (av_read_frame(input_.Format(), packet_.get()) < 0)
            break;
        bool ok = true;
        if (packet_->stream_index == videoStream_ && !videoEnded_) {
            input_.SkipUnneededBefore(start_, packet_.get(), video_.get());
            // The send result is not checked; TakeVideo drains whatever the decoder holds.
            avcodec_send_packet(video_.get(), packet_.get());
            ok = TakeVideo();
        } else if (packet_->stream_index == audioStream_ && !soundEnded_) {
            avcodec_send_packet(audio_.get(), packet_.get());
            ok = TakeAudio();
        }
        av_packet_unref(packet_.get());
        if (!ok)
            break;
    }
}

// Flushes the video decoder with a null packet so reordered pictures come out. Then shows a held
// pre-start picture, and drains the filter.
void PreviewPlayer::Decoder::Finish()
{
    if (!player_.stop_ && !videoEnded_) {
        avcodec_send_packet(video_.get(), nullptr);
        TakeVideo();
    }
    // before_ is still set here only when no picture at or after start_ was decoded, since
    // TakeVideo shows it ahead of the first such picture.
    if (!player_.stop_ && before_)
        Show(std::move(before_));
    if (!player_.stop_ && filter_) {
        filter_->Push(nullptr);
        Deliver();
    }
}

bool PreviewPlayer::Decoder::Deliver()
{
    while (filter_->Pull(converted_.get()) >= 0) {
        Picture picture;
        // pts holds microseconds from the clip's start, set in TakeVideo. A picture at 12.5 s of a
        // clip starting at 10 s gets 2.5.
        picture.seconds = converted_->pts * av_q2d(filter_->OutputTimeBase());
        picture.image = ToImage(converted_.get());
        av_frame_unref(converted_.get());
        // The picture waits on the clock; do not let the clock wait on
        // sound that sits behind this picture in the file.
        if (sound_.ring && player_.pictures_.Full())
            sound_.ring->StartClock();
        // A refused push ends decoding.
        if (!player_.pictures_.Push(std::move(picture)))
            return false;
    }
    return true;
}

bool PreviewPlayer::Decoder::Show(av::FramePtr decoded)
{
    // The filter is built from the first picture shown, because interlacing is known only from a
    // decoded frame. Its time base matches the microsecond pts set in TakeVideo.
    if (!filter_) {
        target_.deinterlace = decoded->interlaced_frame;
        filter_ = std::make_unique<VideoFilter>(target_, AV_TIME_BASE_Q);
    }
    return filter_->Push(decoded.get()) >= 0 && Deliver();
}

bool PreviewPlayer::Decoder::TakeVideo()
{
    while (!videoEnded_ && avcodec_receive_frame(video_.get(), frame_.get()) >= 0) {
        const int64_t ts = frame_->best_effort_timestamp;
        // A picture without a timestamp is taken as lying at start_.
        const double t = ts != AV_NOPTS_VALUE ? input_.ToSeconds(videoStream_, ts) : start_;
        // The first picture at or past end_ ends the video; frames still in the decoder are left
        // there.
        if (t >= end_) {
            videoEnded_ = true;
            break;
        }
        av::FramePtr taken = av::MakeFrame();
        if (!taken)
            return false;  // out of memory: the preview ends here
        av_frame_move_ref(taken.get(), frame_.get());
        // Clamped at 0: a picture at 9.96 s with start_ 10 gets pts 0.
        taken->pts = std::llround(std::max(0.0, t - start_) * AV_TIME_BASE);
        // Each earlier pre-start picture is replaced, leaving the newest, which is the one on
        // screen at start_.
        if (t < start_) {
            before_ = std::move(taken);
            continue;
        }
        if (before_ && !Show(std::move(before_)))
            return false;
        if (!Show(std::move(taken)))
            return false;
    }
    // Leaves frame_ empty for the next packet when the loop breaks with a frame held.
    av_frame_unref(frame_.get());
    return true;
}

bool PreviewPlayer::Decoder::TakeAudio()
{
    while (!soundEnded_ && avcodec_receive_frame(audio_.get(), frame_.get()) >= 0) {
        // Fixed once, from the first decoded sound frame; after that the position only advances by
        // the frames handled. For example, first sound at 9.9 s with start 10 at 48000 Hz gives
        // -4800, so the first 4800 frames are dropped.
        if (soundPosition_ < 0) {
            const int64_t ts = frame_->best_effort_timestamp;
            const double t = ts != AV_NOPTS_VALUE ? input_.ToSeconds(audioStream_, ts) : start_;
            soundPosition_ = std::llround((t - start_) * sound_.sampleRate);
        }
        const int n = converter_->Convert(frame_.get(), converted_.get());
        av_frame_unref(frame_.get());
        // A frame that converts to nothing leaves the position where it is.
        if (n <= 0)
            continue;
        if (!WriteSound(n))
            return false;
        av_frame_unref(converted_.get());
        // Sound stops once the clip's last frame is written.
        if (soundPosition_ >= totalFrames_)
            soundEnded_ = true;
    }
    return true;
}

// Writes the `frames` converted frames that fall inside the clip.
bool PreviewPlayer::Decoder::WriteSound(int frames)
{
    // Packed formats only: one plane of interleaved frames.
    const int bytesPerFrame = av_get_bytes_per_sample(sound_.format) * sound_.channels;
    const uint8_t* data = converted_->data[0];
    // Example: at position -4800, 1024 frames are all skipped and the position becomes -3776. Near
    // the end, at 719500 of 720000, 1024 frames are cut to 500.
    int count = frames;
    if (soundPosition_ < 0) {  // sound from before the clip's start
        const int skip = static_cast<int>(std::min<int64_t>(-soundPosition_, count));
        data += skip * bytesPerFrame;
        count -= skip;
        soundPosition_ += skip;
    }
    count = static_cast<int>(std::min<int64_t>(count, totalFrames_ - soundPosition_));
    // The ring is given each block's frame position on the clip's timeline. A failed write ends
    // reading.
    if (count > 0 && !sound_.ring->Write(data, soundPosition_, count))
        return false;
    // When the position is already past totalFrames_, count is negative, and this keeps the
    // position from moving back.
    soundPosition_ += std::max(count, 0);
    return true;
}

}  // namespace tevarro::media
