#include "convert/row_job.h"

#include "engines/video_engine.h"

#include <utility>

namespace tevarro {

namespace {

// The engine's fixed settings for a portable player's MP4.
constexpr int kOutputTypeMp4 = 3;
constexpr int kSampleBits = 24;

}  // namespace

RowJob::RowJob(VideoEngine& engine, RowRequest request) : engine_(engine), request_(std::move(request)) {}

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
    engine_.StartEncode(OutputName());
}

RowResult RowJob::Result(bool stopRequested) const
{
    if (!claim_)
        return {RowEnd::Failed, claimFailure_};
    const EncodeResult result = engine_.LastEncodeResult();
    // A row that completed before a stop came is still a finished row.
    if (result.kind == EncodeResult::Kind::Succeeded)
        return {RowEnd::Finished, {}, result.note};
    if (stopRequested || result.kind == EncodeResult::Kind::Stopped)
        return {RowEnd::Stopped, {}};
    return {RowEnd::Failed, result.message};
}

}  // namespace tevarro
