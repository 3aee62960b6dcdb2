// The progress display: the skin's bar "pb", the percentage "pbpos" and the
// converting row's "Status" text, and the completion hint shown once per
// batch when a row has reached its full length. UI thread only.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

namespace tevarro {

class CompletionHint;
class JobList;
struct ShellState;
struct SkinBindings;

// "12.34%" for 1234; at least four digits are shown.
QString StatusPercentText(std::int32_t hundredthsOfPercent);
// The row's status while its output is copied onto the player.
QString CopyingStatusText(std::int32_t hundredthsOfPercent);

class Progress {
public:
    Progress(ShellState& state, JobList& jobs, const SkinBindings& skin, CompletionHint& hint,
             std::function<void()> BindHintSkin);

    // Draws n hundredths of a percent; outside a batch the display is empty.
    void ShowProgress(std::int32_t n);
    void VideoEdit1Processing(double iCurPos, double iDuration);
    // The copy of the converting row onto the player: the bar starts again
    // and fills with the bytes copied; the row reads "Copy 42.00%".
    void CopyProcessing(qint64 done, qint64 total);

private:
    ShellState& state_;
    JobList& jobs_;
    const SkinBindings& skin_;
    CompletionHint& fm_hint_;
    std::function<void()> BindHintSkin_;
};

}  // namespace tevarro
