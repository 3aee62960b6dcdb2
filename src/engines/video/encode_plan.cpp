#include "engines/video/encode_plan.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace tevarro::media {

namespace {

// Decoded pixels a second from which the video decoder gets a second
// thread: 4K at 30 fps and up. Below that (1080p at 60 fps included, with
// the pictures no frame shows left undecoded) one decoding thread keeps up,
// and a second one costs memory and time.
constexpr double kFrameThreadPixelRate = 1920.0 * 1080.0 * 90.0;
// A source may end this much before the stretch does (its streams rarely
// end together); beyond that it is taken as cut short.
constexpr double kShortEndTolerance = 1.0;

std::string Seconds(double s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

void PlanSource(const SourceVideo& source, EncodePlan* plan)
{
    plan->videoStartTs = source.startTs;
    plan->sourceTimeBase = source.timeBase;
    plan->rotation = source.rotation;
    plan->interlaced = source.interlaced;
    plan->picture = source.picture;
    const AVRational rate = source.frameRate;
    const bool rateKnown = rate.num > 0 && rate.den > 0;
    // Large pictures at high rates make the decoder the slowest stage by far;
    // it then gets a second thread (frame threads). Smaller sources decode on
    // one: the other stages keep the second core busy.
    const double pixelRate = double(source.width) * source.height * (rateKnown ? av_q2d(rate) : 25.0);
    plan->decoderThreads = pixelRate >= kFrameThreadPixelRate ? 2 : 1;
    const AVRational sourceRate = rateKnown ? rate : AVRational{25, 1};
    plan->sourceInterval = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(sourceRate), source.timeBase));
    // From well above the output's rate on, pictures that no output frame
    // shows and no other picture refers to are not even decoded.
    plan->thinOut = av_cmp_q(sourceRate, av_mul_q(plan->outputRate, AVRational{6, 5})) > 0;
    // Half a tick, unless ticks are coarse (a time base of whole frames is exact).
    plan->slotTolerance = av_rescale_q(1, plan->slotTime, source.timeBase) >= 16 ? 1 : 0;
}

}  // namespace

std::string StretchProblem(const ClipSource& clip)
{
    if (clip.file.isEmpty())
        return "no video clip was given";
    if (!(clip.stop > clip.start)) {
        return "the stretch to convert is empty or reversed (start " + Seconds(clip.start) + ", stop "
               + Seconds(clip.stop) + ")";
    }
    return {};
}

bool MakeEncodePlan(const ClipSource& video, const ClipSource* audio, const Preset& preset,
                    const SourceVideo& source, EncodePlan* plan, std::string* error)
{
    *plan = EncodePlan{};
    plan->videoStart = std::max(0.0, video.start);
    plan->videoStop = video.stop;
    plan->headerLength = source.headerLength;
    if (plan->headerLength > 0.0)
        plan->videoStop = std::min(plan->videoStop, plan->headerLength);
    if (plan->videoStart >= plan->videoStop) {
        *error = "the stretch begins at or after the end of the source (" + Seconds(plan->headerLength) + ")";
        return false;
    }
    plan->length = plan->videoStop - plan->videoStart;
    plan->outputRate = AVRational{preset.frameRateNum, preset.frameRateDen};
    plan->slotTime = AVRational{preset.frameRateDen, preset.frameRateNum};
    plan->frameCount = std::max<int64_t>(
        1, std::llround(plan->length * preset.frameRateNum / preset.frameRateDen));
    plan->sampleRate = preset.audioSampleRate;
    plan->sampleCount = std::llround(plan->length * preset.audioSampleRate);
    PlanSource(source, plan);
    // Measured on H.264 720p and 1080p shrunk to 320x240: 7 to 10 % less
    // decoding for a few hundredths of a dB (HEVC 4K: 6 %, 0.07 dB). Only B
    // pictures: an error in one reaches no P or I picture, so none lasts to
    // the next key frame (skipping it everywhere costs 1 to 8 dB).
    plan->skipBDeblock = int64_t(source.width) * source.height >= 4 * int64_t(preset.width) * preset.height;
    if (audio) {
        plan->audioStart = std::max(0.0, audio->start);
        plan->audioLimit = audio->stop > plan->audioStart
                               ? std::llround((audio->stop - plan->audioStart) * preset.audioSampleRate)
                               : 0;
    }
    return true;
}

int64_t FirstSlot(const EncodePlan& plan, int64_t sinceStart)
{
    // Output frame n shows the latest picture whose time is not after n
    // frames, counted exactly in integers (no drift, and a rate that divides
    // evenly, 59.94 to 29.97, takes exactly every other picture). A picture
    // half a tick of its time base late still counts as on time: a container
    // that rounds timestamps to its ticks (milliseconds, say) may put a
    // picture due exactly at an output frame up to half a tick after it.
    const AVRational timeBase = plan.sourceTimeBase;
    if (timeBase.den > INT_MAX / 2)
        return av_rescale_q_rnd(sinceStart, timeBase, plan.slotTime, AV_ROUND_UP);
    const AVRational halfTicks{timeBase.num, timeBase.den * 2};
    return av_rescale_q_rnd(2 * sinceStart - plan.slotTolerance, halfTicks, plan.slotTime, AV_ROUND_UP);
}

bool OwnsASlot(const EncodePlan& plan, int64_t ts)
{
    const int64_t from = std::max<int64_t>(FirstSlot(plan, ts - plan.videoStartTs), 0);
    const int64_t to = std::min(FirstSlot(plan, ts + plan.sourceInterval - plan.videoStartTs), plan.frameCount);
    return to > from;
}

bool EndBeforeStretch(const EncodePlan& plan, double contentEnd, int64_t* frames, int64_t* samples,
                      std::string* error)
{
    // A little early is the usual unevenness of streams; much earlier means
    // the file is cut short, and padding it with a frozen picture would pass
    // off a damaged copy as a good one.
    if (plan.headerLength > 0.0 && contentEnd < plan.videoStop - kShortEndTolerance) {
        char reason[160];
        snprintf(reason, sizeof reason, "the file ends at %.1f s of %.1f s; it may be incomplete", contentEnd,
                 plan.headerLength);
        *error = reason;
        return false;
    }
    const double step = av_q2d(av_inv_q(plan.outputRate));
    *frames = std::clamp<int64_t>(std::llround((contentEnd - plan.videoStart) / step), 1, plan.frameCount);
    *samples = std::min<int64_t>(plan.sampleCount, std::llround(*frames * step * plan.sampleRate));
    return true;
}

}  // namespace tevarro::media
