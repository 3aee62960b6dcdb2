// One row of a conversion, as the window's batch and tevarro-convert both run
// it: the output name claimed in the folder, the engine set up for the row
// and started, and the row's end read back from the engine. Waiting for the
// engine is the caller's. UI thread (the engine's).
#pragma once

#include "convert/output_name.h"
#include "player/player.h"
#include "engines/video_engine.h"

#include <QString>
#include <memory>
#include <optional>

namespace tevarro {

class PlayerSend;
class VideoEngine;

// Sources shorter than this many seconds are not converted.
inline constexpr double kShortestSource = 2.0;
// The thumbnail beside every output, in pixels.
inline constexpr int kThumbnailWidth = 160;
inline constexpr int kThumbnailHeight = 120;

struct RowRequest {
    QString source;      // the source file
    QString caption;     // the output's base name
    double begin = 0.0;  // the stretch kept, seconds into the source
    double end = 0.0;
    int preset = 0;      // index into kPresets
    QString folder;      // the output folder, ending in the native separator
    // Where the finished output goes too; the row finishes only once it is
    // there. Without one the output folder is the destination.
    std::optional<player::Player> player;
    TrackChoice tracks;  // sound and subtitles; empty: what a player would show
};

enum class RowEnd { Finished, Failed, Stopped };

struct RowResult {
    RowEnd end = RowEnd::Failed;
    QString why;  // the reason of a failed row, in words
    QString note;  // what a finished row lacks of what was asked (no subtitles, a missing language)
};

class RowJob {
public:
    RowJob(VideoEngine& engine, RowRequest request);
    ~RowJob();  // a copy onto the player still running is stopped

    // Claims the output name; false when none can be had (all names taken,
    // or the folder cannot be written), and Result() then says why. The name
    // stays claimed while the job lives, so no other conversion takes it.
    bool ClaimName();
    // The claimed output and its thumbnail; empty before a claim.
    QString OutputName() const;
    QString ThumbnailName() const;

    // Gives the engine the row: preset, clips and thumbnail.
    void SetUpEngine();
    // Starts the encode; the engine's OnComplete reports its end.
    void StartEncode();

    // With a player as the destination and the encode succeeded, starts
    // putting the output and its thumbnail on the player (off this thread;
    // Send() reports its progress and end) and returns true. False when
    // there is nothing to put on a player.
    bool StartSend();
    // The copy onto the player; null without a player as the destination.
    PlayerSend* Send() const { return send_.get(); }
    // Ends a running copy, leaving the player as it was; returns once it has
    // ended.
    void StopSend();

    // How the row ended, read once the engine's OnComplete came or after
    // StopEncode (and the copy's Done or StopSend). With `stopRequested` a row that had not finished counts as
    // stopped, whatever the engine made of the stop.
    RowResult Result(bool stopRequested = false) const;

private:
    RowResult ResultOfSend(bool stopRequested, const QString& note) const;

    VideoEngine& engine_;
    RowRequest request_;
    std::optional<OutputClaim> claim_;
    QString claimFailure_;
    bool started_ = false;
    std::unique_ptr<PlayerSend> send_;
};

}  // namespace tevarro
