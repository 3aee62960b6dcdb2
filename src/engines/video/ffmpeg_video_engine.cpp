/*
 * Bridges the Qt side to the media jobs: it holds one video clip, one audio clip, a pending still
 * and the settings, and from them builds an EncodeJob per StartEncode and a PreviewPlayer per
 * PreviewPlay. Callbacks from the jobs' threads are posted to the engine's thread as queued calls
 * that carry a generation number; encodeGeneration_ and previewGeneration_ are bumped on every
 * start and stop, so anything from an earlier run is dropped on arrival. Preview frames are merged
 * into one pending delivery at a time, and preview sound goes from a SoundRing through a
 * SoundDevice to a QAudioSink, whose played time a timer feeds back to the ring.
 */
#include "engines/video/ffmpeg_video_engine.h"

#include "engines/local_path.h"
#include "engines/presets.h"
#include "engines/video/encode_job.h"
#include "engines/video/media_input.h"
#include "engines/video/preview_player.h"
#include "engines/video/probe.h"
#include "engines/video/sound_ring.h"
#include "engines/video/still_image.h"
#include "engines/video/tracks.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QMetaObject>

namespace tevarro {

namespace {

// Ring capacity in sample frames is rate times this over 1000; at 48000 Hz that is 24000 frames.
constexpr int kSoundRingMilliseconds = 500;
constexpr int kSinkBufferMilliseconds = 100;

// Any format without an FFmpeg counterpart gives AV_SAMPLE_FMT_NONE, which StartPreviewSound takes
// as no usable output.
AVSampleFormat ToAvFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16: return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32: return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float: return AV_SAMPLE_FMT_FLT;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

}  // namespace

FfmpegVideoEngine::FfmpegVideoEngine(QObject* parent) : VideoEngine(parent)
{
    // Damaged sources are expected; the engine reports failures itself
    // instead of letting FFmpeg write to the terminal.
    av_log_set_level(AV_LOG_QUIET);
    // QAudioSink may only be asked on its own thread, so its account of the
    // time played is fetched here and handed to the preview's clock.
    soundClock_.setInterval(10);
    // Runs every 10 ms only between StartPreviewSound's start and StopPreviewSound's stop of the
    // timer.
    connect(&soundClock_, &QTimer::timeout, this, [this] {
        if (sink_ && soundRing_)
            soundRing_->SetPlayedByOutput(sink_->processedUSecs());
    });
}

FfmpegVideoEngine::~FfmpegVideoEngine()
{
    // The encode is stopped first, which leaves its files in their final state; then the preview,
    // then any still not handed to a job.
    StopEncode();
    PreviewStop();
    DropPendingStill();
}

void FfmpegVideoEngine::SetOutputType(int value) { outputType_ = value; }
void FfmpegVideoEngine::SetUseOverlay(bool value) { useOverlay_ = value; }
void FfmpegVideoEngine::SetVideoSampleSize(int bits) { videoSampleSize_ = bits; }
void FfmpegVideoEngine::SetAspectRatio(bool value) { aspectRatio_ = value; }
void FfmpegVideoEngine::SetTitle(const QString& title) { title_ = title; }
void FfmpegVideoEngine::SetTrackChoice(const TrackChoice& choice) { trackChoice_ = choice; }

void FfmpegVideoEngine::SetiPodProfile(int index)
{
    // An index outside the table keeps the default row rather than failing
    // a whole batch.
    preset_ = index >= 0 && index < kPresetCount ? index : kDefaultPreset;
}

// Opening gets a 3 s deadline; a file that cannot be opened gives an empty list rather than an
// error.
QList<SourceTrack> FfmpegVideoEngine::ListTracks(const QString& file)
{
    media::Interrupt interrupt;
    interrupt.SetDeadline(std::chrono::seconds(3));
    media::MediaInput input;
    std::string error;
    const std::string path = LocalBytes(file).toStdString();
    QList<SourceTrack> tracks;
    if (!input.Open(path, &interrupt, &error))
        return tracks;
    for (const media::Track& track : media::ListTracks(input, path)) {
        QString details = QString::fromStdString(track.codec);
        if (track.channels > 0)
            details += QStringLiteral(" %1 ch").arg(track.channels);
        if (track.forced)
            details += QStringLiteral(", forced");
        if (!track.file.empty() || !track.title.empty())
            details += QStringLiteral(", ") + QString::fromStdString(track.title);
        // The label is the language's name followed by the codec, the channel count when known,
        // "forced", and the title when the track has a file or a title.
        tracks.append({track.kind == media::Track::Kind::Subtitle, track.number,
                       QString::fromStdString(track.language),
                       QStringLiteral("%1 (%2)").arg(QString::fromStdString(media::LanguageName(track.language)), details)});
    }
    return tracks;
}

double FfmpegVideoEngine::GetMediaDuration(const QString& file)
{
    // Cleared on every call, so the reason always belongs to the latest probe.
    lastProbeReason_.clear();
    if (file.isEmpty()) {
        lastProbeReason_ = QStringLiteral("no file named");
        return 0.0;
    }
    std::string why;
    const double duration = media::ProbeVideoDuration(LocalBytes(file).toStdString(), &why);
    lastProbeReason_ = QString::fromStdString(why);
    return duration;
}

void FfmpegVideoEngine::ClearClips()
{
    // Clearing the set flags lets the next AddVideoClip and AddAudioClip calls be accepted again.
    videoClip_ = {};
    audioClip_ = {};
    DropPendingStill();
}

void FfmpegVideoEngine::DropPendingStill()
{
    if (pendingStill_ && pendingStill_->work)
        pendingStill_->work->Discard();
    pendingStill_.reset();
}

bool FfmpegVideoEngine::AddVideoClip(const QString& file, double start, double stop, short transition)
{
    Q_UNUSED(transition);  // one clip: nothing to blend into
    // Only the first clip is taken; a second one is refused until ClearClips.
    if (videoClip_.set)
        return false;
    // Kept even when unusable, so that StartEncode can say why it fails.
    videoClip_ = {file, start, stop, true};
    return !file.isEmpty() && stop > start;
}

bool FfmpegVideoEngine::AddAudioClip(const QString& file, double start, double stop)
{
    if (audioClip_.set)
        return false;
    audioClip_ = {file, start, stop, true};
    return !file.isEmpty() && stop > start;
}

// Replaces any earlier still, discarding its work file. A failed image still becomes a pending
// still with set and error filled in, so the failure travels with the request; the return is true
// only when no error was recorded.
bool FfmpegVideoEngine::SaveFrameImage(const QString& file, double time, const QString& image,
                                       int width, int height, short kind)
{
    Q_UNUSED(kind);  // always a baseline JPEG
    DropPendingStill();
    std::string jpeg;
    std::string error;
    media::PendingStill still;
    if (media::MakeStillImage(file, time, width, height, &jpeg, &error)) {
        still = media::WriteStillBeside(image, jpeg);
    } else {
        still.set = true;
        still.error = error;
    }
    pendingStill_ = std::make_unique<media::PendingStill>(std::move(still));
    return pendingStill_->error.empty();
}

// --- encoding ---------------------------------------------------------------

bool FfmpegVideoEngine::StartEncode(const QString& output)
{
    // A running encode is stopped and waited for before the new one starts, so two jobs never run
    // at once.
    if (encode_) {
        encode_->Stop();
        encode_.reset();
    }
    // Each callback captures this number; a report whose number no longer matches is ignored.
    const quint64 generation = ++encodeGeneration_;
    lastResult_ = {};
    lastProgress_ = 0.0;

    media::EncodeRequest request;
    request.video = {videoClip_.file, videoClip_.start, videoClip_.stop};
    request.hasAudio = audioClip_.set;
    request.audio = {audioClip_.file, audioClip_.start, audioClip_.stop};
    request.preset = kPresets[preset_];
    request.tracks = {trackChoice_.audio.toStdString(), trackChoice_.subtitles.toStdString(),
                      trackChoice_.preferredAudio.toStdString(), trackChoice_.preferredSubtitles.toStdString()};
    request.output = output;
    request.title = title_;
    if (pendingStill_) {
        // From here the job owns the still, and DropPendingStill can no longer discard it.
        request.still = std::move(*pendingStill_);  // the job moves or removes it now
        pendingStill_.reset();
    }

    auto progress = [this, generation](double position, double duration) {
        QMetaObject::invokeMethod(
            this, [this, generation, position, duration] { OnEncodeProgress(generation, position, duration); },
            Qt::QueuedConnection);
    };
    auto done = [this, generation](const EncodeResult& result, double duration) {
        QMetaObject::invokeMethod(
            this, [this, generation, result, duration] { OnEncodeDone(generation, result, duration); },
            Qt::QueuedConnection);
    };
    // Every check, even of a missing clip, happens in the job, so that a
    // failure always arrives the same way: as a later OnComplete.
    encode_ = std::make_unique<media::EncodeJob>(std::move(request), progress, done);
    encode_->Start();
    // The same test as AddVideoClip's; the job reports the failure again through OnComplete
    // regardless.
    return videoClip_.set && !videoClip_.file.isEmpty() && videoClip_.stop > videoClip_.start;
}

void FfmpegVideoEngine::OnEncodeProgress(quint64 generation, double position, double duration)
{
    // Drops reports from older encodes, reports that go backwards, and any at or past the
    // duration.
    if (generation != encodeGeneration_ || position < lastProgress_ || position >= duration)
        return;  // the final report at exactly the duration comes with completion
    lastProgress_ = position;
    emit OnProcessing(position, duration);
}

void FfmpegVideoEngine::OnEncodeDone(quint64 generation, const EncodeResult& result, double duration)
{
    if (generation != encodeGeneration_)
        return;
    encode_.reset();  // its threads have ended or are about to
    lastResult_ = result;
    // OnComplete is an event of its own, posted before the final report is
    // emitted: a handler of that report may wait in a local event loop (the
    // window's completion hint does) for exactly this completion.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == encodeGeneration_)
                emit OnComplete();
        },
        Qt::QueuedConnection);
    // The closing report at the full duration is emitted only for a successful encode.
    if (result.kind == EncodeResult::Kind::Succeeded)
        emit OnProcessing(duration, duration);
}

void FfmpegVideoEngine::StopEncode()
{
    // Also drops a completion already posted by an encode that has just
    // finished: nothing of an encode arrives after its stop.
    ++encodeGeneration_;
    if (!encode_)
        return;
    // Stop returns Stopped, or the job's own result when it had already ended.
    const EncodeResult result = encode_->Stop();
    encode_.reset();
    lastResult_ = result;
}

EncodeResult FfmpegVideoEngine::LastEncodeResult() const { return lastResult_; }

// --- preview ----------------------------------------------------------------

void FfmpegVideoEngine::StartPreviewSound()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    // 48 kHz stereo 16-bit is tried first; the device's preferred format is taken when that is
    // refused.
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    if (ToAvFormat(format.sampleFormat()) == AV_SAMPLE_FMT_NONE || format.sampleRate() <= 0
        || format.channelCount() <= 0) {
        return;
    }
    // The ring is sized in sample frames; bytesPerFrame tells it how many bytes each one takes.
    soundRing_ = std::make_unique<media::SoundRing>(
        format.sampleRate(), format.bytesPerFrame(), format.sampleRate() * kSoundRingMilliseconds / 1000);
    soundDevice_ = new media::SoundDevice(soundRing_.get(), this);
    soundDevice_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(device, format, this);
    // bytesForDuration takes microseconds, hence the factor of 1000.
    sink_->setBufferSize(format.bytesForDuration(kSinkBufferMilliseconds * 1000));
    sink_->start(soundDevice_);
    if (sink_->error() != QAudio::NoError) {
        StopPreviewSound();  // no usable output after all: play silently
        soundRing_.reset();
        return;
    }
    soundClock_.start();
}

void FfmpegVideoEngine::StopPreviewSound()
{
    // The clock is stopped and the ring aborted before the sink stops, so neither the timer nor
    // the device's reads use the ring as it is torn down.
    soundClock_.stop();
    if (soundRing_)
        soundRing_->Abort();
    if (sink_) {
        sink_->stop();
        delete sink_;
    }
    if (soundDevice_)
        delete soundDevice_;
}

bool FfmpegVideoEngine::PreviewPlay()
{
    PreviewStop();
    // The same test StartEncode applies; nothing starts for an unusable clip.
    if (!videoClip_.set || videoClip_.file.isEmpty() || !(videoClip_.stop > videoClip_.start))
        return false;
    const quint64 generation = ++previewGeneration_;

    // The preview has sound only when the audio clip is the video's own file from the same start;
    // otherwise the sound description stays default and the preview plays silently.
    const bool soundFromClip = audioClip_.set && audioClip_.file == videoClip_.file
                               && audioClip_.start == videoClip_.start;
    if (soundFromClip)
        StartPreviewSound();
    media::PreviewSound sound;
    if (sink_) {
        const QAudioFormat format = sink_->format();
        sound.ring = soundRing_.get();
        sound.sampleRate = format.sampleRate();
        sound.channels = format.channelCount();
        sound.format = ToAvFormat(format.sampleFormat());
    }

    // Runs on the player's thread; frames pass through OfferPreviewFrame rather than a queued call
    // per frame.
    auto frame = [this, generation](const QImage& image) { OfferPreviewFrame(generation, image); };
    auto position = [this, generation](double seconds) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, seconds] {
                if (generation == previewGeneration_)
                    emit OnPlaying(seconds);
            },
            Qt::QueuedConnection);
    };
    preview_ = std::make_unique<media::PreviewPlayer>(
        media::ClipSource{videoClip_.file, videoClip_.start, videoClip_.stop}, sound, frame, position);
    preview_->Start();
    return true;
}

// At most one delivery is queued at a time: a newer frame overwrites the pending one, and
// deliveryPosted_ is cleared only when the engine's thread takes it.
void FfmpegVideoEngine::OfferPreviewFrame(quint64 generation, const QImage& frame)
{
    {
        std::lock_guard lock(pendingMutex_);
        pendingFrame_ = frame;
        pendingGeneration_ = generation;
        if (deliveryPosted_)
            return;  // the UI has not taken the last one: this one replaces it
        deliveryPosted_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { DeliverPreviewFrame(); }, Qt::QueuedConnection);
}

void FfmpegVideoEngine::DeliverPreviewFrame()
{
    QImage frame;
    quint64 generation = 0;
    {
        std::lock_guard lock(pendingMutex_);
        frame.swap(pendingFrame_);
        generation = pendingGeneration_;
        deliveryPosted_ = false;
    }
    // Frames from a stopped preview fail the generation test; PreviewStop empties the pending
    // frame, so a delivery already queued finds a null image.
    if (generation == previewGeneration_ && !frame.isNull())
        emit OnPreviewFrame(frame);
}

void FfmpegVideoEngine::PreviewPause()
{
    if (!preview_)
        return;
    preview_->Pause();
    if (sink_)
        sink_->suspend();
}

void FfmpegVideoEngine::PreviewResume()
{
    if (!preview_)
        return;
    preview_->Resume();
    if (sink_)
        sink_->resume();
}

void FfmpegVideoEngine::PreviewStop()
{
    // Aborting before Stop wakes a decoder blocked on the full ring, so Stop is not left waiting
    // on it.
    if (soundRing_)
        soundRing_->Abort();  // a decoder waiting for room in the ring wakes up
    if (preview_) {
        preview_->Stop();
        preview_.reset();
    }
    StopPreviewSound();
    soundRing_.reset();
    // Positions and frames already queued for the stopped preview now fail their generation test.
    ++previewGeneration_;
    std::lock_guard lock(pendingMutex_);
    pendingFrame_ = QImage();
}

}  // namespace tevarro
