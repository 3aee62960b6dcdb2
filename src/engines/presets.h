// The eleven output presets, one row of data each. The index is what the
// window stores and hands to VideoEngine::SetiPodProfile; the label is what
// the user reads in the preset list.
#pragma once

#include <array>

namespace tevarro {

enum class VideoCodec { Mpeg4Visual, H264 };

// What a decoder of each level is built for: the fastest its buffer is
// filled (bits per second) and the buffer's size (bits).
struct LevelLimits {
    int maxRate;
    int bufferSize;
};
// MPEG-4 Visual Simple Profile, ISO/IEC 14496-2 Annex N (VBV buffer sizes in
// units of 16384 bits).
inline constexpr LevelLimits kSimpleL2{128'000, 40 * 16384};
inline constexpr LevelLimits kSimpleL3{384'000, 40 * 16384};
inline constexpr LevelLimits kSimpleL4a{4'000'000, 80 * 16384};
// H.264 level 1.3, ITU-T H.264 Table A-1 (the stricter VCL figures).
inline constexpr LevelLimits kAvcLevel13{768'000, 2'000'000};

// Neither target player takes video faster than this.
inline constexpr int kPlayerMaxRate = 768'000;

struct Preset {
    const char* label;
    VideoCodec codec;
    int videoBitRate;  // bits per second, as the label names it
    int audioBitRate;  // bits per second, AAC-LC
    // The video encoder's rate control: the average it aims at, and the
    // buffer model every stretch of the stream fits (a decoder buffer of
    // videoBufferSize bits filled at up to videoMaxRate bits per second).
    // A row whose label is also its limit (384K: level 3's rate; 768K: the
    // players' most) aims 4 % low, so that the average stays under it
    // even on a clip of a few seconds, where the rate control overshoots.
    int videoTargetRate;
    int videoMaxRate;
    int videoBufferSize;
    // Signalled level, the lowest whose limits the buffer model honours.
    // MPEG-4 Visual Simple Profile: 3, or 4 for 4a. H.264 Constrained
    // Baseline: 13 for 1.3.
    int level;
    // What every preset shares; kept in the row so a row says everything.
    int width = 320;
    int height = 240;
    int frameRateNum = 30000;  // 29.97 fps
    int frameRateDen = 1001;
    int audioSampleRate = 48000;
    int audioChannels = 2;
};

inline constexpr int kPresetCount = 11;
inline constexpr int kDefaultPreset = 4;

inline constexpr int kL3Rate = kSimpleL3.maxRate;
inline constexpr int kL3Buffer = kSimpleL3.bufferSize;
inline constexpr int kL4aBuffer = kSimpleL4a.bufferSize;
inline constexpr int kAvcRate = kAvcLevel13.maxRate;
inline constexpr int kAvcBuffer = kAvcLevel13.bufferSize;

inline constexpr std::array<Preset, kPresetCount> kPresets{{
    {"MPEG-4/320x240/29.97FPS/256K/AAC/48K", VideoCodec::Mpeg4Visual, 256000, 48000, 256000, kL3Rate, kL3Buffer, 3},
    {"MPEG-4/320x240/29.97FPS/256K/AAC/96K", VideoCodec::Mpeg4Visual, 256000, 96000, 256000, kL3Rate, kL3Buffer, 3},
    {"MPEG-4/320x240/29.97FPS/384K/AAC/96K", VideoCodec::Mpeg4Visual, 384000, 96000, 368000, kL3Rate, kL3Buffer, 3},
    {"MPEG-4/320x240/29.97FPS/512K/AAC/96K", VideoCodec::Mpeg4Visual, 512000, 96000, 512000, kPlayerMaxRate, kL4aBuffer, 4},
    {"MPEG-4/320x240/29.97FPS/512K/AAC/128K", VideoCodec::Mpeg4Visual, 512000, 128000, 512000, kPlayerMaxRate, kL4aBuffer, 4},
    {"MPEG-4/320x240/29.97FPS/768K/AAC/128K", VideoCodec::Mpeg4Visual, 768000, 128000, 736000, kPlayerMaxRate, kL4aBuffer, 4},
    {"H.264/320x240/29.97FPS/256K/AAC/48K", VideoCodec::H264, 256000, 48000, 256000, kAvcRate, kAvcBuffer, 13},
    {"H.264/320x240/29.97FPS/256K/AAC/96K", VideoCodec::H264, 256000, 96000, 256000, kAvcRate, kAvcBuffer, 13},
    {"H.264/320x240/29.97FPS/512K/AAC/96K", VideoCodec::H264, 512000, 96000, 512000, kAvcRate, kAvcBuffer, 13},
    {"H.264/320x240/29.97FPS/512K/AAC/128K", VideoCodec::H264, 512000, 128000, 512000, kAvcRate, kAvcBuffer, 13},
    {"H.264/320x240/29.97FPS/768K/AAC/128K", VideoCodec::H264, 768000, 128000, 736000, kAvcRate, kAvcBuffer, 13},
}};

// The limits of a row's signalled level.
constexpr LevelLimits LimitsOf(const Preset& p)
{
    if (p.codec == VideoCodec::H264)
        return kAvcLevel13;
    return p.level == 3 ? kSimpleL3 : kSimpleL4a;
}

constexpr bool RowsAreConsistent()
{
    for (const Preset& p : kPresets) {
        const LevelLimits limits = LimitsOf(p);
        if (p.videoMaxRate > limits.maxRate || p.videoBufferSize > limits.bufferSize)
            return false;
        if (p.videoTargetRate > p.videoMaxRate || p.videoTargetRate > kPlayerMaxRate)
            return false;
        if (p.codec == VideoCodec::Mpeg4Visual && p.level != 3 && p.level != 4)
            return false;
        // Not a level higher than needed: level 3 would not do for a 4a row,
        // level 2 not for a level 3 row.
        const LevelLimits lower = p.level == 4 ? kSimpleL3 : kSimpleL2;
        if (p.codec == VideoCodec::Mpeg4Visual && p.videoMaxRate <= lower.maxRate
            && p.videoBufferSize <= lower.bufferSize)
            return false;
    }
    return true;
}
static_assert(RowsAreConsistent(), "a preset's rate control does not fit its level");

}  // namespace tevarro
