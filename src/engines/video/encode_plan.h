// The plan of one encode: sizes, rates, time bases and the output frames,
// computed once from the request and what the source's header says, before
// any thread starts. Plain data and pure functions, no media needed.
#pragma once

#include "engines/presets.h"
#include "engines/video/clip_source.h"
#include "engines/video/media_input.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>

namespace tevarro::media {

// What the encode reads of the source's video stream before the demuxing
// thread takes the input over.
struct SourceVideo {
    AVRational timeBase{1, 1};   // the stream's
    AVRational frameRate{0, 1};  // as FFmpeg guesses it; 0/1 when unknown
    int width = 0;
    int height = 0;
    int64_t startTs = 0;         // the stretch's start, in timeBase
    double headerLength = 0.0;   // seconds by the header, 0.0 when not believed
    int rotation = 0;            // degrees, from the metadata
    bool interlaced = false;     // the container says so
    StreamPicture picture;       // sample aspect and colours the stream declares
};

struct EncodePlan {
    // The stretch of the video, seconds from the start of the file; the stop
    // is clipped to the header's length.
    double videoStart = 0.0;
    double videoStop = 0.0;
    double headerLength = 0.0;
    double length = 0.0;          // seconds of output
    int64_t videoStartTs = 0;     // videoStart in the source's time base
    AVRational sourceTimeBase{1, 1};
    int64_t sourceInterval = 1;   // one source picture, in its time base
    int rotation = 0;
    bool interlaced = false;
    StreamPicture picture;
    int decoderThreads = 1;
    // The picture shrinks so much (to a quarter of its pixels or less) that
    // the deblocking of B pictures cannot be seen: the decoder skips it.
    bool skipBDeblock = false;
    // Pictures no output frame shows may go undecoded: the source runs well
    // above the output's rate.
    bool thinOut = false;

    AVRational outputRate{1, 1};
    AVRational slotTime{1, 1};    // one output frame
    int64_t slotTolerance = 0;    // half ticks of the source a picture may be late
    int64_t frameCount = 1;       // video frames of output, when the source lasts the stretch
    int sampleRate = 48000;
    int64_t sampleCount = 0;      // audio samples of output, likewise

    double audioStart = 0.0;      // seconds from the start of the sound's file
    int64_t audioLimit = 0;       // samples the audio clip may give
};

// Why the stretch of `clip` cannot be converted whatever the source holds;
// empty when it can.
std::string StretchProblem(const ClipSource& clip);

// The plan for `video`, with the sound of `audio` (nullptr: a silent track),
// in `preset`'s format, of a source whose video stream is `source`. False
// with `error` set when the stretch begins past the source's end.
bool MakeEncodePlan(const ClipSource& video, const ClipSource* audio, const Preset& preset,
                    const SourceVideo& source, EncodePlan* plan, std::string* error);

// The first output frame a source picture shows in, `sinceStart` ticks of
// the source after the stretch's start; it shows until the next picture's.
int64_t FirstSlot(const EncodePlan& plan, int64_t sinceStart);

// Whether the source picture at `ts` (source ticks) lasts into an output
// frame of its own.
bool OwnsASlot(const EncodePlan& plan, int64_t ts);

// Where the output ends when the source's content ends at `contentEnd`
// seconds, before the stretch does. False with `error` set when it ends so
// early that the file must be cut short.
bool EndBeforeStretch(const EncodePlan& plan, double contentEnd, int64_t* frames, int64_t* samples,
                      std::string* error);

}  // namespace tevarro::media
