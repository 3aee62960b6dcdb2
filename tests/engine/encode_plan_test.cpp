// The encode's plan and the pieces of its stages that are plain arithmetic:
// which output frame a source picture first fills, where the output ends,
// which picture is handed on, where sound lands. No media needed.
#include "engines/presets.h"
#include "engines/video/audio_stage.h"
#include "engines/video/encode_plan.h"
#include "engines/video/video_stages.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tevarro::test {
namespace {

using media::ClipSource;
using media::EncodePlan;
using media::SourceVideo;

// The row every plan here is made for: its output frames are 1001/30000 s apart and, as asserted
// further down, its picture is 320x240. The slot and size numbers in these tests rely on both.
const Preset& Preset2997() { return kPresets[kDefaultPreset]; }

// A source whose video stream has `timeBase` and `rate`, believed `length` s long.
SourceVideo Source(AVRational timeBase, AVRational rate = {30000, 1001}, double length = 0.0)
{
    SourceVideo source;
    source.timeBase = timeBase;
    source.frameRate = rate;
    source.width = 1280;
    source.height = 720;
    // 0.0 means there is no header length to go by. With it the plan keeps the requested stop, as
    // the "header not believed" case shows with its stop of 10.0 kept.
    source.headerLength = length;
    return source;
}

EncodePlan Plan(const SourceVideo& source, double start = 0.0, double stop = 10.0)
{
    EncodePlan plan;
    std::string error;
    const ClipSource clip{QStringLiteral("source.mp4"), start, stop};
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. On refusal the test is marked failed and the default-built plan is returned. No
    // sound clip is passed.
    EXPECT_TRUE(media::MakeEncodePlan(clip, nullptr, Preset2997(), source, &plan, &error)) << error;
    return plan;
}

struct SlotCase {
    const char* what;
    AVRational timeBase;
    int64_t sinceStart;  // ticks of timeBase
    // The expected output frame index, counted from the stretch start.
    int64_t slot;
};

TEST(EncodePlan, FirstSlotIsTheFirstOutputFrameAPictureIsDueIn)
{
    // Output frames are 1001/30000 s apart.
    const SlotCase cases[] = {
        {"the start", {1, 30000}, 0, 0},
        {"29.97 on time", {1, 30000}, 1001, 1},
        {"29.97 a tick early", {1, 30000}, 1000, 1},
        {"29.97 a tick late", {1, 30000}, 1002, 2},
        {"59.94 takes every other picture", {1, 60000}, 1001, 1},
        {"59.94 second of a pair", {1, 60000}, 2002, 1},
        {"59.94 next pair", {1, 60000}, 3003, 2},
        {"59.94 next pair, second", {1, 60000}, 4004, 2},
        {"ms ticks, frame 1 rounded down", {1, 1000}, 33, 1},
        {"ms ticks, frame 2 rounded up is on time", {1, 1000}, 67, 2},
        {"ms ticks, frame 3 rounded down", {1, 1000}, 100, 3},
        {"ms ticks, more than half a tick late", {1, 1000}, 34, 2},
        {"90 kHz on time", {1, 90000}, 3003, 1},
        {"90 kHz a tick late", {1, 90000}, 3004, 2},
        {"whole output frames are exact", {1001, 30000}, 1, 1},
        {"whole output frames, later", {1001, 30000}, 7, 7},
        {"25 fps ticks are exact", {1, 25}, 1, 2},
        {"25 fps ticks, 0.2 s", {1, 25}, 5, 6},
        {"a very fine time base, on time", {1, 2000000000}, 66733333, 1},
        {"a very fine time base, just late", {1, 2000000000}, 66733334, 2},
        {"a picture just before the start shows at the start", {1, 30000}, -1, 0},
        {"a frame before the start", {1, 30000}, -1001, -1},
    };
    // The cases pin the rule: a picture's slot is the first output frame at or after its time,
    // forgiving lateness up to half a tick. For example, 67 ms is 0.27 ms past frame 2 at 66.73
    // ms, under half of a 1 ms tick, so it gets slot 2. But 34 ms is 0.63 ms past frame 1 at 33.37
    // ms, so it also gets slot 2.
    for (const SlotCase& c : cases) {
        // Each case builds its own plan because the time base belongs to the source.
        const EncodePlan plan = Plan(Source(c.timeBase));
        EXPECT_EQ(media::FirstSlot(plan, c.sinceStart), c.slot) << c.what;
    }
}

TEST(EncodePlan, StretchSizesAndRatesComeFromTheRequestAndTheHeader)
{
    struct Case {
        const char* what;
        double start, stop, header;
        double videoStart, videoStop;
        int64_t frames, samples;
    } cases[] = {
        {"header not believed", 0.0, 10.0, 0.0, 0.0, 10.0, 300, 480000},
        {"stop clipped to the header", 2.0, 100.0, 12.5, 2.0, 12.5, 315, 504000},
        {"a start before zero is zero", -1.0, 5.0, 0.0, 0.0, 5.0, 150, 240000},
        {"a tiny stretch still has a frame", 1.0, 1.001, 0.0, 1.0, 1.001, 1, 48},
    };
    for (const Case& c : cases) {
        // Worked case: from 2.0 to the 12.5 s header is 10.5 s, which is 314.69 output frames,
        // giving 315. The samples are 10.5 × 48000 = 504000. Frames come out rounded up, so 0.001
        // s still yields 1.
        const EncodePlan plan = Plan(Source({1, 30000}, {30000, 1001}, c.header), c.start, c.stop);
        EXPECT_DOUBLE_EQ(plan.videoStart, c.videoStart) << c.what;
        EXPECT_DOUBLE_EQ(plan.videoStop, c.videoStop) << c.what;
        EXPECT_DOUBLE_EQ(plan.length, c.videoStop - c.videoStart) << c.what;
        EXPECT_EQ(plan.frameCount, c.frames) << c.what;
        EXPECT_EQ(plan.sampleCount, c.samples) << c.what;
    }
}

TEST(EncodePlan, ImpossibleStretchesAreRefusedWithTheirReason)
{
    // StretchProblem looks only at the clip, so these refusals need no source at all.
    EXPECT_EQ(media::StretchProblem({QString(), 0.0, 5.0}), "no video clip was given");
    EXPECT_EQ(media::StretchProblem({QStringLiteral("a.mp4"), 5.0, 5.0}),
              "the stretch to convert is empty or reversed (start 5 s, stop 5 s)");
    EXPECT_EQ(media::StretchProblem({QStringLiteral("a.mp4"), 6.0, 2.5}),
              "the stretch to convert is empty or reversed (start 6 s, stop 2.5 s)");
    // An empty string means the stretch is acceptable.
    EXPECT_EQ(media::StretchProblem({QStringLiteral("a.mp4"), 0.0, 0.5}), "");

    EncodePlan plan;
    std::string error;
    const ClipSource late{QStringLiteral("a.mp4"), 20.0, 30.0};
    // This stretch passes StretchProblem but starts at 20 s, after the 12 s header length, so only
    // MakeEncodePlan can refuse it.
    EXPECT_FALSE(media::MakeEncodePlan(late, nullptr, Preset2997(), Source({1, 1000}, {25, 1}, 12.0), &plan,
                                       &error));
    EXPECT_EQ(error, "the stretch begins at or after the end of the source (12 s)");
}

TEST(EncodePlan, DecoderThreadsThinningDeblockingAndPictureIntervalFollowTheSource)
{
    // The default preset's picture is 320x240.
    ASSERT_EQ(Preset2997().width * Preset2997().height, 320 * 240);
    struct Case {
        const char* what;
        int width, height;
        AVRational rate;
        AVRational timeBase;
        int threads;
        // Set for the 36 fps and 59.94 fps sources but not for 30 fps, so a rate only slightly
        // above 29.97 is not thinned.
        bool thinOut;
        int64_t interval;
        bool skipBDeblock;
    } cases[] = {
        {"720p30", 1280, 720, {30000, 1001}, {1, 30000}, 1, false, 1001, true},
        {"1080p60 decodes on one thread", 1920, 1080, {60000, 1001}, {1, 60000}, 1, true, 1001, true},
        {"4K at 60", 3840, 2160, {60000, 1001}, {1, 60000}, 2, true, 1001, true},
        {"4K of unknown rate counts as 25", 3840, 2160, {0, 1}, {1, 90000}, 2, false, 3600, true},
        {"just above the output's rate by a fifth", 640, 360, {36, 1}, {1, 36}, 1, true, 1, false},
        {"25 fps in 90 kHz", 640, 360, {25, 1}, {1, 90000}, 1, false, 3600, false},
        {"four times the output's pixels", 640, 480, {25, 1}, {1, 25}, 1, false, 1, true},
        {"a portrait phone clip, turned", 480, 640, {30, 1}, {1, 30}, 1, false, 1, true},
        {"just under four times", 638, 480, {25, 1}, {1, 25}, 1, false, 1, false},
    };
    // skipBDeblock follows the pixel count measured against four times 320x240, which is 307200.
    // 640x480 and the turned 480x640 reach exactly that and skip; 638x480 = 306240 does not. The
    // interval is source ticks per picture, e.g. 90000/25 = 3600 when an unknown rate counts as
    // 25.
    for (const Case& c : cases) {
        SourceVideo source = Source(c.timeBase, c.rate);
        source.width = c.width;
        source.height = c.height;
        const EncodePlan plan = Plan(source);
        EXPECT_EQ(plan.decoderThreads, c.threads) << c.what;
        EXPECT_EQ(plan.thinOut, c.thinOut) << c.what;
        EXPECT_EQ(plan.sourceInterval, c.interval) << c.what;
        EXPECT_EQ(plan.skipBDeblock, c.skipBDeblock) << c.what;
    }
}

TEST(EncodePlan, TheSoundClipGivesItsStartAndItsSamples)
{
    EncodePlan plan;
    std::string error;
    const ClipSource video{QStringLiteral("v.mp4"), 0.0, 10.0};
    const ClipSource audio{QStringLiteral("a.m4a"), 3.0, 5.5};
    ASSERT_TRUE(media::MakeEncodePlan(video, &audio, Preset2997(), Source({1, 1000}), &plan, &error));
    EXPECT_DOUBLE_EQ(plan.audioStart, 3.0);
    // (5.5 − 3.0) s × 48000 = 120000 samples.
    EXPECT_EQ(plan.audioLimit, 120000);

    const ClipSource reversed{QStringLiteral("a.m4a"), 5.0, 2.0};
    // A reversed sound clip is not refused; it only leaves no samples to take.
    ASSERT_TRUE(media::MakeEncodePlan(video, &reversed, Preset2997(), Source({1, 1000}), &plan, &error));
    EXPECT_EQ(plan.audioLimit, 0);
}

TEST(EncodePlan, ASourceEndingEarlyEndsTheOutputOrFailsWhenCutShort)
{
    struct Case {
        const char* what;
        double header;       // 0.0: not believed
        double contentEnd;
        bool ok;
        int64_t frames, samples;
        const char* error;
    } cases[] = {
        {"a little early", 10.0, 9.5, true, 285, 456456, ""},
        {"cut short", 10.0, 8.5, false, 0, 0, "the file ends at 8.5 s of 10.0 s; it may be incomplete"},
        {"no header to go by", 0.0, 3.0, true, 90, 144144, ""},
        {"nothing at all still has a frame", 0.0, -1.0, true, 1, 1602, ""},
        {"never past the stretch", 0.0, 20.0, true, 300, 480000, ""},
    };
    for (const Case& c : cases) {
        // Only the header length differs between cases, and each case gets a fresh plan.
        const EncodePlan plan = Plan(Source({1, 30000}, {30000, 1001}, c.header));
        int64_t frames = 0;
        int64_t samples = 0;
        std::string error;
        // Samples follow whole output frames of 1601.6 samples each. A 9.5 s content end is 284.7
        // frames, so 285, and 285 × 1601.6 = 456456. An end of -1 still yields one frame and 1602
        // samples. An end of 20 s is held to the plan's own 300 frames and 480000 samples.
        EXPECT_EQ(media::EndBeforeStretch(plan, c.contentEnd, &frames, &samples, &error), c.ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << c.what;
            EXPECT_EQ(samples, c.samples) << c.what;
        }
    }
}

TEST(EncodePlan, OnlyPicturesThatLastIntoAFrameOwnOne)
{
    // 120 fps in 1/120000: four pictures per output frame; the picture due
    // at a frame owns it, the ones after it in the same frame do not.
    const EncodePlan plan = Plan(Source({1, 120000}, {120, 1}));
    // 1/120 s in ticks of 1/120000 s; one output frame step is 4004 of these ticks.
    ASSERT_EQ(plan.sourceInterval, 1000);
    EXPECT_TRUE(media::OwnsASlot(plan, 0));
    EXPECT_FALSE(media::OwnsASlot(plan, 1000));
    EXPECT_FALSE(media::OwnsASlot(plan, 2000));
    EXPECT_TRUE(media::OwnsASlot(plan, 3500));  // lasts past frame 1 at 4004
    // frameCount × 4004 ticks is where the stretch ends, so a picture there has no frame left to
    // own.
    EXPECT_FALSE(media::OwnsASlot(plan, plan.frameCount * 4004));  // after the stretch
}

// --- which picture is handed on ---------------------------------------------

struct Given {
    int picture;   // its place in the input
    int64_t slot;  // the output frame it shows from
    // Needed so EXPECT_EQ can compare whole vectors of Given.
    bool operator==(const Given& other) const { return picture == other.picture && slot == other.slot; }
};

// Lets gtest print a mismatch as picture@slot, e.g. #2@1.
std::ostream& operator<<(std::ostream& os, const Given& g) { return os << "#" << g.picture << "@" << g.slot; }

std::vector<Given> Pick(const std::vector<int64_t>& firstSlots, bool passEverything = false)
{
    // The capacity is far above the largest case, which has six pictures, so everything handed on
    // fits before anything is popped.
    media::BoundedQueue<av::FramePtr> queue(64);
    media::PicturePicker picker(&queue);
    if (passEverything)
        picker.PassEverything();
    for (size_t i = 0; i < firstSlots.size(); ++i) {
        av::FramePtr frame = av::MakeFrame();
        frame->width = static_cast<int>(i);  // marks the picture
        EXPECT_TRUE(picker.Take(std::move(frame), firstSlots[i]));
    }
    // The last picture is only known to be the newest of its frame once nothing follows. Flush
    // hands it on; the "a lone picture" case depends on this.
    EXPECT_TRUE(picker.Flush());
    // Closing lets Pop return an empty optional once drained, which ends the loop below.
    queue.Close();
    std::vector<Given> given;
    while (std::optional<av::FramePtr> frame = queue.Pop())
        given.push_back({(*frame)->width, (*frame)->pts});
    return given;
}

TEST(PicturePicker, TheNewestPictureOfEachFrameIsHandedOnWithItsFrame)
{
    struct Case {
        const char* what;
        std::vector<int64_t> firstSlots;
        bool passEverything;
        std::vector<Given> given;
    } cases[] = {
        {"one picture a frame", {0, 1, 2, 3}, false, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"twice the rate: every other", {0, 1, 1, 2, 2, 3}, false, {{0, 0}, {2, 1}, {4, 2}, {5, 3}}},
        {"half the rate: the filter repeats", {0, 2, 4}, false, {{0, 0}, {1, 2}, {2, 4}}},
        {"before the start: the last shows at 0", {-3, -1, 2}, false, {{1, 0}, {2, 2}}},
        {"one exactly at the start wins", {-1, 0, 1}, false, {{1, 0}, {2, 1}}},
        {"a lone picture", {5}, false, {{0, 5}}},
        {"passing everything on", {0, 0, 1}, true, {{0, 0}, {1, 0}, {2, 1}}},
    };
    // In "twice the rate", pictures #1 and #2 share slot 1 and the newer #2 wins. In "half the
    // rate", slots 1 and 3 get nothing here; those gaps are left to the filter. With
    // passEverything, both slot-0 pictures go through.
    for (const Case& c : cases)
        EXPECT_EQ(Pick(c.firstSlots, c.passEverything), c.given) << c.what;
}

// --- where sound lands --------------------------------------------------------

TEST(SoundTimeline, DropsWhatEndsBeforeTheStartAndSkipsIntoTheFirstFrame)
{
    // The second argument is the number of samples wanted, as the next test's cases name it.
    media::SoundTimeline timeline(1.0, 48000, 48000);
    int64_t silence = -1;
    EXPECT_FALSE(timeline.Place(0.5, 1024, 48000, &silence));  // ends at 0.521
    EXPECT_TRUE(timeline.Place(0.99, 1024, 48000, &silence));  // reaches past 1.0
    EXPECT_EQ(silence, 0);
    int offset = -1;
    // 0.99 s is 10 ms, or 480 samples, before the start. So 1024 − 480 = 544 samples are kept,
    // starting at offset 480.
    EXPECT_EQ(timeline.Keep(1024, &offset), 544);
    EXPECT_EQ(offset, 480);  // 10 ms before the start
    // Add records what was actually written; Keep sizes later frames by what remains of the 48000.
    timeline.Add(544);
    // The next frames are kept whole, timestamp or not, until the output has
    // all it wants.
    EXPECT_TRUE(timeline.Place(std::nullopt, 1024, 48000, &silence));
    EXPECT_EQ(timeline.Keep(1024, &offset), 1024);
    EXPECT_EQ(offset, 0);
    timeline.Add(47000);
    // 544 + 47000 = 47544 samples are in, so only 456 of the next 1024 are kept.
    EXPECT_EQ(timeline.Keep(1024, &offset), 48000 - 47544);
    timeline.Add(48000 - 47544);
    EXPECT_TRUE(timeline.Full());
    // Once Full, every further frame is dropped whole.
    EXPECT_EQ(timeline.Keep(1024, &offset), 0);
}

TEST(SoundTimeline, SoundStartingLateGetsSilenceFirst)
{
    struct Case {
        const char* what;
        double first;     // where the first frame begins
        int64_t wanted;
        int64_t silence;
    } cases[] = {
        {"100 ms late", 1.1, 48000, 4800},
        {"later than the output is long", 3.0, 48000, 48000},
        {"on time", 1.0, 48000, 0},
    };
    for (const Case& c : cases) {
        // The silence is the gap from the start to the first frame, capped at what is wanted. 0.1
        // s late gives 4800 samples. 2 s late would be 96000, but only 48000 are wanted.
        media::SoundTimeline timeline(1.0, c.wanted, 48000);
        int64_t silence = -1;
        EXPECT_TRUE(timeline.Place(c.first, 1024, 48000, &silence)) << c.what;
        EXPECT_EQ(silence, c.silence) << c.what;
    }
    // A frame without a timestamp before any with one begins at the start.
    media::SoundTimeline timeline(1.0, 48000, 48000);
    int64_t silence = -1;
    // Here the third argument is 44100 rather than 48000. The untimed frame still gets no silence
    // and is kept whole from offset 0.
    EXPECT_TRUE(timeline.Place(std::nullopt, 1024, 44100, &silence));
    EXPECT_EQ(silence, 0);
    int offset = -1;
    EXPECT_EQ(timeline.Keep(1024, &offset), 1024);
    EXPECT_EQ(offset, 0);
}

}  // namespace
}  // namespace tevarro::test
