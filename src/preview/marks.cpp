/*
 * Handles the begin and end marks and the step commands of the preview. Both work on the seek
 * bar's 0..10000 position, which is read into BarPos first and turned into seconds of a row's
 * length. Mark stores the result in one field of the row's Timerec, chosen through a member
 * pointer, and refreshes the row's Span and Time cells. Step moves the bar by a number of seconds.
 * If a preview is running, Step restarts it from the new position through DoPlay.
 */
#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "preview/preview.h"
#include "shell/mul_div.h"
#include "shell/progress_bar.h"
#include "shell/shell_state.h"

#include <QThread>
#include <cmath>

namespace tevarro {

namespace {

constexpr double kPreviewStep = 30.0;  // seconds, while a preview runs
constexpr double kIdleStep = 1.4;      // seconds, otherwise
constexpr unsigned long kStepPauseMs = 100;

}  // namespace

int Preview::MarkRow() const
{
    // While a preview runs, a mark goes to the previewed row, not to the selection, so picking
    // another row during playback does not move the mark.
    if (state_.Previewing) {
        // A cleared list leaves the previewed row behind; nothing to mark then.
        return state_.PreviewRow < jobs_.RowCount() ? state_.PreviewRow : -1;
    }
    return jobs_.SelectedRow();
}

void Preview::Mark(std::int32_t Timerec::*mark, ISkinText* label, ISkinElement* labelElement)
{
    if (state_.Converting)
        return;
    const int row = MarkRow();
    if (row < 0)
        return;
    ReadBar();
    Timerec& entry = jobs_.Entry(row);
    // MulDiv rounds to the nearest second. For example, BarPos 2500 on a 120 s row gives
    // 2500*120/10000 = 30 s.
    entry.*mark = MulDiv(state_.BarPos, entry.LengthSec, kBarScale);
    jobs_.SetText(row, JobColumn::Span, SpanText(entry));
    ShowText(label, labelElement, SecondsToClock(entry.*mark));
    jobs_.SetText(row, JobColumn::Time, KeptTimeText(entry));
}

void Preview::DoMarkBegin()
{
    Mark(&Timerec::BeginSec, skin_.begintimeText, skin_.begintimeElement);
}

void Preview::DoMarkEnd()
{
    Mark(&Timerec::EndSec, skin_.endtimeText, skin_.endtimeElement);
}

void Preview::Step(double amountWhilePreviewing, double amountOtherwise)
{
    // Rows without a selected one have no length to step by.
    if (jobs_.RowCount() == 0 || jobs_.SelectedRow() < 0)
        return;
    ReadBar();
    const double length = jobs_.Entry(jobs_.SelectedRow()).LengthSec;
    // Here the time is kept as a double and not rounded. For example, a 120 s row at BarPos 5000
    // gives t = 60.
    double t = length * state_.BarPos / kBarScale;
    const double amount = state_.Previewing ? amountWhilePreviewing : amountOtherwise;
    t += amount;
    // A step back stops at the start, a step forward at the end.
    if (amount < 0 && t < 0)
        t = 0;
    if (amount > 0 && t > length)
        t = length;
    // Unlike MulDiv, this truncates. From t = 60 on a 120 s row, an idle step of 1.4 s gives
    // 61.4*10000/120 = 5116.67, stored as 5116. A preview step of 30 s gives 7500.
    state_.BarPos = static_cast<std::int32_t>(std::trunc(t * kBarScale / length));
    skin_.barScrollBar->SetPosition(state_.BarPos);
    // ShowProgress only draws the bar while a batch runs; at other times this call empties the
    // progress display.
    ShowProgress(state_, skin_, state_.BarPos);
    if (state_.Previewing) {
        engine_.PreviewStop();
        // Previewing must be cleared first, because DoPlay returns at once while it is set. DoPlay
        // then starts again from the stepped BarPos.
        state_.Previewing = false;
        DoPlay();
    }
    ShowText(skin_.timeText, skin_.timeElement, SecondsToClock(static_cast<std::int32_t>(std::trunc(t))));
    // This blocks the UI thread for 100 ms, so repeated steps are spaced at least that far apart.
    QThread::msleep(kStepPauseMs);
}

void Preview::DoStepBack()
{
    Step(-kPreviewStep, -kIdleStep);
}

void Preview::DoStepForward()
{
    Step(kPreviewStep, kIdleStep);
}

}  // namespace tevarro
