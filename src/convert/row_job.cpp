#include "convert/row_job.h"

#include "convert/player_send.h"

#include "engines/video_engine.h"

#include <utility>

namespace tevarro {

namespace {

// The engine's fixed settings for a portable player's MP4.
constexpr int kOutputTypeMp4 = 3;
constexpr int kSampleBits = 24;

}  // namespace

RowJob::RowJob(VideoEngine& engine, RowRequest request) : engine_(engine), request_(std::move(request))
{
    if (request_.player)
        send_ = std::make_unique<PlayerSend>();
}

RowJob::~RowJob() = default;

bool RowJob::ClaimName()
{
    std::optional<OutputClaim> claim = ClaimOutputName(request_.folder, request_.caption, &claimFailure_);
    claim_.reset();
    if (claim)
        claim_.emplace(std::move(*claim));
    return claim_.has_value();
}

QString RowJob::OutputName() const
{
    return claim_ ? claim_->Name() : QString();
}

QString RowJob::ThumbnailName() const
{
    return claim_ ? tevarro::ThumbnailName(claim_->Name()) : QString();
}

void RowJob::SetUpEngine()
{
    // The caption is the title players list the video under.
    engine_.SetTitle(request_.caption);
    engine_.SetOutputType(kOutputTypeMp4);
    engine_.SetiPodProfile(request_.preset);
    engine_.SetVideoSampleSize(kSampleBits);
    engine_.SetUseOverlay(false);
    engine_.SetTrackChoice(request_.tracks);
    engine_.ClearClips();
    engine_.AddVideoClip(request_.source, request_.begin, request_.end, 0);
    engine_.AddAudioClip(request_.source, request_.begin, request_.end);
    // A thumbnail that cannot be made fails the encode, with its reason; the
    // engine puts it in place only with a finished video.
    engine_.SaveFrameImage(request_.source, 0.0, ThumbnailName(), kThumbnailWidth, kThumbnailHeight, 1);
}

void RowJob::StartEncode()
{
    started_ = true;
    engine_.StartEncode(OutputName());
}

bool RowJob::StartSend()
{
    if (!send_ || !claim_ || engine_.LastEncodeResult().kind != EncodeResult::Kind::Succeeded)
        return false;
    send_->Start(*request_.player, OutputName(), ThumbnailName(), request_.caption);
    return true;
}

void RowJob::StopSend()
{
    if (send_)
        send_->Stop();
}

RowResult RowJob::Result(bool stopRequested) const
{
    if (!claim_)
        return {RowEnd::Failed, claimFailure_};
    // The engine's last result belongs to an earlier row until this one
    // starts.
    if (!started_)
        return {RowEnd::Stopped, {}};
    const EncodeResult result = engine_.LastEncodeResult();
    // A row that completed before a stop came is still a finished row.
    if (result.kind == EncodeResult::Kind::Succeeded)
        return send_ ? ResultOfSend(stopRequested, result.note) : RowResult{RowEnd::Finished, {}, result.note};
    if (stopRequested || result.kind == EncodeResult::Kind::Stopped)
        return {RowEnd::Stopped, {}};
    return {RowEnd::Failed, result.message};
}

RowResult RowJob::ResultOfSend(bool stopRequested, const QString& note) const
{
    // The output stays in the output folder whatever became of the copy.
    const QString kept = QStringLiteral("; the video is kept at %1").arg(OutputName());
    if (!send_->Started() || send_->Running()) {
        if (stopRequested)
            return {RowEnd::Stopped, QStringLiteral("stopped before the video was on the player") + kept};
        return {RowEnd::Failed, QStringLiteral("the video was not put on the player") + kept};
    }
    const player::SendResult& sent = send_->Result();
    switch (sent.status) {
    case player::SendStatus::Sent:
        return {RowEnd::Finished, {}, note};
    case player::SendStatus::Stopped:
        return {RowEnd::Stopped, QStringLiteral("stopped before the video was on the player; the player is as it was")
                                     + kept};
    case player::SendStatus::Failed:
        break;
    }
    return {RowEnd::Failed, QStringLiteral("not put on the player: %1").arg(sent.reason) + kept};
}

}  // namespace tevarro
