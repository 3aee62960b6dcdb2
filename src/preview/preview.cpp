/*
 * Runs the preview player in step with the seek bar. DoPlay starts from the bar's position: it
 * records the row, the start in whole seconds and the row's length in ShellState and
 * previewLength_, then loads one video clip and one audio clip from that start. Playback reports
 * move the bar while FollowPlayback is set. Pressing the bar clears FollowPlayback. Releasing the
 * bar stops the preview and calls DoPlay again from the new spot. Dragging the bar only updates
 * the time label while FollowPlayback is clear.
 */
#include "preview/preview.h"

#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "shell/mul_div.h"
#include "shell/shell_state.h"

#include <QWidget>

namespace tevarro {

bool IsNamed(ISkinObject* object, const char* name)
{
    // A null object never matches.
    return object && object->GetName() == QLatin1String(name);
}

Preview::Preview(ShellState& state, JobList& jobs, VideoEngine& engine, const SkinBindings& skin,
                 QWidget& VideoEdit1)
    : state_(state), jobs_(jobs), engine_(engine), skin_(skin), VideoEdit1_(VideoEdit1)
{
}

void Preview::HideSurface()
{
    VideoEdit1_.hide();
}

void Preview::ReadBar()
{
    skin_.barScrollBar->GetPosition(state_.BarPos);
}

void Preview::MoveBar(std::int32_t position)
{
    skin_.barScrollBar->SetPosition(position);
    skin_.barElement->Redraw();
}

void Preview::DoPlay()
{
    // Play during a paused preview only resumes it. It does not reload the clips.
    if (state_.Previewing && state_.PreviewPaused) {
        engine_.PreviewResume();
        state_.PreviewPaused = false;
        return;
    }
    if (state_.Previewing || state_.Converting || jobs_.RowCount() == 0)
        return;
    // With no selection, the first row is previewed.
    if (jobs_.SelectedRow() < 0)
        jobs_.SelectRow(0);
    state_.Previewing = true;
    state_.FollowPlayback = true;
    state_.PreviewRow = jobs_.SelectedRow();
    ReadBar();
    const Timerec& row = jobs_.Entry(state_.PreviewRow);
    // The start is the bar's share of the length, rounded to whole seconds. For example, BarPos
    // 5000 on a 90 s row starts at 45 s.
    state_.PreviewStart = MulDiv(state_.BarPos, row.LengthSec, kBarScale);
    previewLength_ = row.LengthSec;
    VideoEdit1_.show();
    engine_.SetVideoSampleSize(24);
    engine_.SetAspectRatio(false);
    engine_.ClearClips();
    engine_.AddVideoClip(row.SourcePath, state_.PreviewStart, row.LengthSec, 0);
    engine_.AddAudioClip(row.SourcePath, state_.PreviewStart, row.LengthSec);
    engine_.PreviewPlay();
}

void Preview::DoPause()
{
    if (state_.Converting)
        return;
    if (state_.PreviewPaused)
        engine_.PreviewResume();
    else
        engine_.PreviewPause();
    state_.PreviewPaused = !state_.PreviewPaused;
}

void Preview::DoStopPlay()
{
    if (state_.Converting)
        return;
    engine_.PreviewStop();
    VideoEdit1_.hide();
    state_.Previewing = false;
    state_.FollowPlayback = false;
    // Only the bar widget is reset here; state_.BarPos is updated the next time ReadBar runs.
    MoveBar(0);
}

void Preview::VideoEdit1Playing(double iCurrent)
{
    if (!state_.FollowPlayback)
        return;
    // iCurrent counts from the clip's start, so PreviewStart is added to get seconds into the
    // source.
    const std::int32_t t = TruncateSeconds(iCurrent) + state_.PreviewStart;
    // previewLength_ is used here rather than the row's current length. For example, with start
    // 45, t = 55 and length 90, the result is (550000+45)/90 = 6111.
    state_.BarPos = MulDiv(t, kBarScale, previewLength_);
    MoveBar(state_.BarPos);
    ShowText(skin_.timeText, skin_.timeElement, SecondsToClock(t));
}

void Preview::Skin1MouseDown(ISkinObject* source)
{
    // Once following stops, playback reports no longer move the bar while the user drags it.
    if (IsNamed(source, "bar") && state_.Previewing)
        state_.FollowPlayback = false;
}

void Preview::Skin1MouseUp(ISkinObject* source)
{
    if (!state_.Previewing || !IsNamed(source, "bar"))
        return;
    engine_.PreviewStop();
    // DoPlay ignores the call while Previewing is set, so it is cleared first to allow the restart
    // from the released position.
    state_.Previewing = false;
    state_.FollowPlayback = false;
    DoPlay();
}

void Preview::Skin1ScrollTrack(ISkinObject* source)
{
    // While following playback, the bar belongs to the player, so dragging shows no time.
    if (!IsNamed(source, "bar") || jobs_.SelectedRow() < 0 || state_.FollowPlayback)
        return;
    ReadBar();
    if (state_.BarPos > kBarScale)
        state_.BarPos = kBarScale;
    const std::int32_t length = jobs_.Entry(jobs_.SelectedRow()).LengthSec;
    ShowText(skin_.timeText, skin_.timeElement, SecondsToClock(MulDiv(state_.BarPos, length, kBarScale)));
}

void Preview::LVClick()
{
    if (jobs_.RowCount() == 0)
        return;
    if (jobs_.SelectedRow() < 0)
        jobs_.SelectRow(jobs_.RowCount() - 1);
    ReadBar();
    const std::int32_t length = jobs_.Entry(jobs_.SelectedRow()).LengthSec;
    std::int32_t t = MulDiv(state_.BarPos, length, kBarScale);
    if (t > length)
        t = length;
    ShowText(skin_.timeText, skin_.timeElement, SecondsToClock(t));
}

}  // namespace tevarro
