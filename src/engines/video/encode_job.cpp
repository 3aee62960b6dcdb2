#include "engines/video/encode_job.h"

#include "engines/local_path.h"
#include "engines/video/audio_stage.h"
#include "engines/video/output_mux.h"
#include "engines/video/picture_subtitles.h"
#include "engines/video/text_subtitles.h"
#include "engines/video/video_stages.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace tevarro::media {

namespace {

std::string Utf8(const QString& s) { return s.toStdString(); }
std::string LocalPath(const QString& s) { return LocalBytes(s).toStdString(); }

bool IsInterlaced(const AVCodecParameters* par)
{
    return par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB
           || par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
}

// What the plan needs of the video stream of `input`, for a stretch from
// `start` seconds. Read before the threads start: later the demuxing thread
// owns the input and may touch the stream's parameters.
SourceVideo ReadSourceVideo(MediaInput& input, double start)
{
    const int index = input.VideoStream();
    AVStream* stream = input.Stream(index);
    SourceVideo source;
    source.timeBase = stream->time_base;
    source.frameRate = av_guess_frame_rate(input.Format(), stream, nullptr);
    source.width = stream->codecpar->width;
    source.height = stream->codecpar->height;
    source.startTs = input.FromSeconds(index, start);
    // A header length the file cannot hold is not believed; the content
    // then tells where the source ends.
    source.headerLength = input.HeaderLengthBelievable() ? input.DurationSeconds() : 0.0;
    source.rotation = input.VideoRotation();
    source.interlaced = IsInterlaced(stream->codecpar);
    source.picture = input.VideoPicture();
    return source;
}

// Decoding shortcuts that the small output hides; both may be set on an
// open decoder (frame threads take them up with the next packet).
void TuneVideoDecoder(const EncodePlan& plan, AVCodecContext* decoder)
{
    // Speed-ups outside the standard's letter (H.264: none that changed a
    // pixel in our measurements).
    decoder->flags2 |= AV_CODEC_FLAG2_FAST;
    if (plan.skipBDeblock)
        decoder->skip_loop_filter = AVDISCARD_BIDIR;
}

std::thread StartStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

EncodeJob::EncodeJob(EncodeRequest request, ProgressFn progress, DoneFn done)
    : request_(std::move(request)), progress_(std::move(progress)), done_(std::move(done)),
      startThread_(&StartStdThread)
{
}

EncodeJob::~EncodeJob() { Stop(); }

void EncodeJob::Start()
{
    try {
        controller_ = startThread_([this] { Run(); });
    } catch (const std::system_error& error) {
        // Nothing was written yet but the thumbnail; it goes, and the
        // failure is reported as any other.
        FailToStartThread(error);
        End(false);
    }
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

void EncodeJob::FailToStartThread(const std::system_error& error)
{
    Fail("cannot start a thread for the encode: " + error.code().message());
}

void EncodeJob::AbortAll()
{
    abort_ = true;
    decoded_.Abort();
    scaled_.Abort();
    audioPackets_.Abort();
    gate_.Wake();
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
    End(ok);
}

void EncodeJob::End(bool ok)
{
    // A partial output never outlives the job, nor a thumbnail without it.
    if (mux_)
        mux_->Close();
    for (WorkFile* work : {mux_ ? mux_->Part().get() : nullptr, request_.still.work.get()}) {
        // A work name that could not be removed is told with the failure.
        const std::string note = work && !ok ? work->Discard() : std::string();
        std::lock_guard lock(failureMutex_);
        if (!note.empty())
            failure_ += (failure_.empty() ? "" : "; ") + note;
    }
    if (mux_)
        mux_->ReleasePart();  // a removed work file's space comes back now

    if (stopRequested_ && !ok)
        return;  // Stop() reports the stop
    result_ = ok ? EncodeResult{EncodeResult::Kind::Succeeded, {}}
                 : EncodeResult{EncodeResult::Kind::Failed, QString::fromStdString(Failure())};
    std::string note;
    for (const std::string& n : notes_)
        note += (note.empty() ? "" : "; ") + n;
    result_.note = QString::fromStdString(note);
    ended_ = true;
    if (done_)
        done_(result_, plan_.length);
}

// --- set-up and plan, on the controller thread ------------------------------

bool EncodeJob::Prepare()
{
    const std::string problem = StretchProblem(request_.video);
    if (!problem.empty()) {
        Fail(problem);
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
    if (!OpenVideo() || !OpenAudio())
        return false;
    mux_ = std::make_unique<OutputMux>(outputPath_, request_.preset, videoInterrupt_.Callback());
    mux_->SetTitle(request_.title.toStdString());
    mux_->SetChapters(chapters_);
    std::string error;
    if (!mux_->Open(&error)) {
        Fail(error);
        return false;
    }
    return true;
}

bool EncodeJob::OpenVideo()
{
    const ClipSource& clip = request_.video;
    std::string error;
    if (!videoInput_.Open(LocalPath(clip.file), &videoInterrupt_, &error)) {
        Fail("cannot read " + Utf8(clip.file) + ": " + error);
        return false;
    }
    if (videoInput_.VideoStream() < 0) {
        Fail(Utf8(clip.file) + " has no video stream");
        return false;
    }
    const SourceVideo source = ReadSourceVideo(videoInput_, std::max(0.0, clip.start));
    const ClipSource* audio = request_.hasAudio ? &request_.audio : nullptr;
    if (!MakeEncodePlan(clip, audio, request_.preset, source, &plan_, &error)) {
        Fail(error);
        return false;
    }
    ChooseTracks();
    videoDecoder_ = videoInput_.OpenDecoder(videoInput_.VideoStream(), plan_.decoderThreads, &error);
    if (!videoDecoder_) {
        Fail("cannot decode " + Utf8(clip.file) + ": " + error);
        return false;
    }
    TuneVideoDecoder(plan_, videoDecoder_.get());
    return true;
}

bool EncodeJob::OpenAudio()
{
    if (!request_.hasAudio)
        return true;  // a silent track
    const ClipSource& clip = request_.audio;
    const bool sameFile = QFileInfo(clip.file).absoluteFilePath()
                          == QFileInfo(request_.video.file).absoluteFilePath();
    if (sameFile && std::fabs(plan_.audioStart - plan_.videoStart) < 1e-6) {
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
        audioInput_->SeekTo(plan_.audioStart);
    }
    audioStream_ = sameFile && chosenAudio_ >= 0 ? chosenAudio_ : audioInput_->AudioStream();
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

// The sound, the subtitles and the chapters the output gets of the video's
// file. Whatever cannot be had is said in the result's note; the picture
// and the sound are converted all the same.
void EncodeJob::ChooseTracks()
{
    const std::string path = LocalPath(request_.video.file);
    const std::vector<Track> tracks = ListTracks(videoInput_, path);
    const TrackPick pick = media::ChooseTracks(tracks, request_.tracks);
    notes_ = pick.notes;
    if (pick.audio >= 0)
        chosenAudio_ = tracks[pick.audio].stream;
    chapters_ = ChaptersWithin(videoInput_.Format(), plan_.videoStart, plan_.videoStop);
    if (pick.subtitles < 0)
        return;
    const Track& track = tracks[pick.subtitles];
    std::string problem;
    if (track.stream >= 0 && !avcodec_find_decoder(videoInput_.Stream(track.stream)->codecpar->codec_id))
        problem = "FFmpeg cannot decode the " + track.codec + " subtitles";
    else
        problem = OpenSubtitles(path, track);
    if (!problem.empty())
        notes_.push_back("converted without subtitles: " + problem);
}

// The subtitles of `track` made ready to burn in; the reason when they
// cannot be.
std::string EncodeJob::OpenSubtitles(const std::string& path, const Track& track)
{
    std::string problem;
    if (!track.text) {
        const AVCodecParameters* video = videoInput_.Stream(videoInput_.VideoStream())->codecpar;
        auto subtitles = std::make_unique<PictureSubtitles>();
        if (subtitles->Open(path, track.stream, plan_.videoStart, video->width, video->height, &subtitleInterrupt_,
                            &problem)) {
            subtitles_ = std::move(subtitles);
        }
        return problem;
    }
    problem = FontProblem();
    SubtitleStream::Source source{path, track.stream, false, {}};
    if (problem.empty() && !track.file.empty())
        source = {track.file, -1, true, SubtitleFileCharset(track.file, &problem)};
    if (!problem.empty())
        return problem;
    auto subtitles = std::make_unique<TextSubtitles>();
    if (subtitles->Open(source, plan_.videoStart, &subtitleInterrupt_, &problem))
        subtitles_ = std::move(subtitles);
    return problem;
}

// --- the pipeline: one thread per stage -------------------------------------

void EncodeJob::RunPipeline()
{
    const std::string videoName = Utf8(request_.video.file);
    DemuxLinks links;
    links.decoded = &decoded_;
    links.gate = &gate_;
    links.soundStream = audioShared_ ? audioStream_ : -1;
    links.soundPackets = &audioPackets_;
    links.soundSatisfied = &audioSatisfied_;
    DemuxStage demux(this, plan_, &videoInput_, videoDecoder_.get(), videoName, links);
    FilterStage filter(this, plan_, request_.preset, videoName, &decoded_, &scaled_, &gate_);
    filter.SetSubtitles(subtitles_.get());
    VideoEncodeStage::ProgressFn progress;
    if (progress_)
        progress = [this](double position) { progress_(position, plan_.length); };
    VideoEncodeStage video(this, plan_, mux_.get(), &scaled_, &gate_, progress);
    const SoundSource sound{audioInput_, audioStream_, audioDecoder_.get(), audioShared_,
                            Utf8(request_.audio.file)};
    AudioStage audio(this, plan_, mux_.get(), sound, &audioPackets_, &audioSatisfied_, &gate_);
    std::unique_ptr<StageStats> stats;
    if (StageStatsOn()) {
        stats = std::make_unique<StageStats>();
        stats->Start();
        demux.SetStats(stats.get());
        filter.SetStats(stats.get());
        video.SetStats(stats.get());
        audio.SetStats(stats.get());
        mux_->SetStats(stats.get());
    }

    const std::function<void()> bodies[] = {[&] { demux.Run(); }, [&] { filter.Run(); },
                                            [&] { video.Run(); }, [&] { audio.Run(); }};
    std::thread threads[std::size(bodies)];
    try {
        for (size_t i = 0; i < std::size(bodies); ++i)
            threads[i] = startThread_(bodies[i]);
    } catch (const std::system_error& error) {
        FailToStartThread(error);  // the stages already running see the abort
    }
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
    if (subtitles_) {
        for (const std::string& note : subtitles_->Notes())
            notes_.push_back(note);
    }
    if (stats) {
        mux_->SetStats(nullptr);
        const std::string report = stats->Report();
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
    }
}

// --- finish and rename ------------------------------------------------------

bool EncodeJob::Finish()
{
    std::string error;
    if (!mux_->Finish(&error)) {
        Fail(error);
        return false;
    }
    if (stopRequested_)
        return false;
    return PutInPlace();
}

// Moves the finished work file to the output name, never over anything, and
// the thumbnail after it.
bool EncodeJob::PutInPlace()
{
    std::string reason;
    if (!PublishWorkFiles(*mux_->Part(), request_.still.work.get(), &reason)) {
        Fail(reason);
        return false;
    }
    return true;
}

}  // namespace tevarro::media
