// The batch conversion: every row of the list becomes an ".mp4" and a ".THM"
// in the output folder, one row at a time. DoConvert runs the whole batch
// inside the "convert" click and waits for each row in the event loop, so the
// engine's events and the user's commands run nested inside it; the flags of
// ShellState keep them apart. Each row is one RowJob. UI thread only.
#pragma once

#include "player/player.h"

#include <QString>
#include <functional>
#include <optional>

namespace tevarro {

class CompletionHint;
class JobList;
class Preview;
class Progress;
class Prompter;
class RowJob;
class VideoEngine;
struct ShellState;

// Status texts of a row beside "unconverted" and the percentages.
inline constexpr const char* kStatusFinish = "Finish";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusStopped = "Stopped";

// The folder text with the native separator at its end.
QString WithTrailingSeparator(const QString& folder);

// How the rows of one batch ended. Rows a stop kept the batch from reaching
// are not converted.
struct BatchSummary {
    int finished = 0;
    int failed = 0;
    int stopped = 0;
    int notConverted = 0;
};

// What a batch reads from the window, as plain values: the output folder as
// typed when the batch starts, and the preset, read afresh for each row (a
// preset picked during a batch applies to its later rows).
struct BatchInputs {
    std::function<QString()> folderText;
    std::function<int()> presetIndex;
    // The player every finished row is put on, read when the batch starts;
    // nothing (or an empty function) for the output folder alone.
    std::function<std::optional<player::Player>()> player;
};

class Conversion {
public:
    Conversion(ShellState& state, JobList& jobs, VideoEngine& engine, Preview& preview, Progress& progress,
               Prompter& prompter, CompletionHint& hint, BatchInputs inputs);

    void DoConvert();
    void DoStopConvert();
    void VideoEdit1Complete();

    // Called when a batch has started (Converting is on; the batch then
    // waits in the event loop) and when it has ended, with its summary.
    void SetObservers(std::function<void()> started, std::function<void(const BatchSummary&)> ended)
    {
        started_ = std::move(started);
        ended_ = std::move(ended);
    }

private:
    // Converts one row into `folder`; leaves its status text and counts it.
    void ConvertOneRow(int row, const QString& folder, BatchSummary& summary);
    // Puts a row's finished output on the player, waiting in the event loop
    // for the copy or a stop.
    void PutOnPlayer(RowJob& job);

    ShellState& state_;
    JobList& jobs_;
    VideoEngine& engine_;
    Preview& preview_;
    Progress& progress_;
    Prompter& prompter_;
    CompletionHint& fm_hint_;
    BatchInputs inputs_;
    std::optional<player::Player> player_;  // the batch's destination
    std::function<void()> started_;
    std::function<void(const BatchSummary&)> ended_;
};

}  // namespace tevarro
