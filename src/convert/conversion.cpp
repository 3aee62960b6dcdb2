#include "convert/conversion.h"

#include "convert/completion_hint.h"
#include "convert/player_send.h"
#include "convert/progress.h"
#include "convert/row_job.h"
#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "preview/preview.h"
#include "shell/output_folder.h"
#include "shell/prompter.h"
#include "shell/shell_state.h"

#include <QCoreApplication>
#include <QDir>
#include <utility>

namespace tevarro {

QString WithTrailingSeparator(const QString& folder)
{
    if (folder.endsWith(QDir::separator()))
        return folder;
    return folder + QDir::separator();
}

Conversion::Conversion(ShellState& state, JobList& jobs, VideoEngine& engine, Preview& preview,
                       Progress& progress, Prompter& prompter, CompletionHint& hint, BatchInputs inputs)
    : state_(state),
      jobs_(jobs),
      engine_(engine),
      preview_(preview),
      progress_(progress),
      prompter_(prompter),
      fm_hint_(hint),
      inputs_(std::move(inputs))
{
}

void Conversion::DoConvert()
{
    if (jobs_.RowCount() == 0)
        return;
    if (state_.Previewing)
        preview_.DoStopPlay();
    if (state_.Converting)
        return;

    // A batch needs a folder to write into; without one it does not start.
    const QString typed = inputs_.folderText();
    if (!EnsureFolder(typed) || !CanWriteInto(typed)) {
        prompter_.Inform(QLatin1String(kCantCreateFolder));
        return;
    }

    state_.Converting = true;
    state_.HintShown = false;
    preview_.HideSurface();
    state_.OutputFolder = WithTrailingSeparator(typed);
    // A folder confirmed while the batch runs applies to the next batch.
    const QString folder = state_.OutputFolder;
    player_ = inputs_.player ? inputs_.player() : std::nullopt;
    if (started_)
        started_();

    BatchSummary summary;
    const int rows = jobs_.RowCount();
    int row = 0;
    for (; row < rows && state_.Converting; ++row)
        ConvertOneRow(row, folder, summary);
    summary.notConverted = rows - row;

    state_.Converting = false;
    progress_.ShowProgress(0);
    if (ended_)
        ended_(summary);
}

void Conversion::ConvertOneRow(int row, const QString& folder, BatchSummary& summary)
{
    state_.ConvertRow = row;
    const Timerec& entry = jobs_.Entry(row);
    RowJob job(engine_, {entry.SourcePath, jobs_.Caption(row), static_cast<double>(entry.BeginSec),
                         static_cast<double>(entry.EndSec), inputs_.presetIndex(), folder, player_,
                         {entry.Audio, entry.Subtitles, state_.PreferredAudio, state_.PreferredSubtitles}});
    // Held until the row has ended, so no other conversion takes the name.
    if (!job.ClaimName()) {
        // Every name is taken, or none can be made; nothing is overwritten.
        jobs_.SetText(row, JobColumn::Status, QLatin1String(kStatusFailed), job.Result().why);
        ++summary.failed;
        return;
    }
    job.SetUpEngine();
    job.StartEncode();
    state_.EngineBusy = true;

    // Waits in the event loop, without spinning, for the engine's completion
    // event or a stop.
    while (state_.EngineBusy && state_.Converting)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    PutOnPlayer(job);

    // A failed or stopped row has nothing of its own to remove: the engine
    // leaves no output and no thumbnail behind then.
    const RowResult result = job.Result(!state_.Converting);
    const char* status = result.end == RowEnd::Finished  ? kStatusFinish
                         : result.end == RowEnd::Stopped ? kStatusStopped
                                                         : kStatusFailed;
    ++(result.end == RowEnd::Finished  ? summary.finished
       : result.end == RowEnd::Stopped ? summary.stopped
                                       : summary.failed);
    // A failed row says why when the pointer rests on it; a finished one
    // what it lacks of what was asked (subtitles it could not burn in).
    jobs_.SetText(state_.ConvertRow, JobColumn::Status, QLatin1String(status),
                  result.end == RowEnd::Finished ? result.note : result.why);
}

void Conversion::PutOnPlayer(RowJob& job)
{
    if (!state_.Converting || !job.StartSend())
        return;
    PlayerSend* send = job.Send();
    bool sending = true;
    QObject::connect(send, &PlayerSend::Progress, send,
                     [this](qint64 done, qint64 total) { progress_.CopyProcessing(done, total); });
    QObject::connect(send, &PlayerSend::Done, send, [&sending] { sending = false; });
    progress_.CopyProcessing(0, 1);
    while (sending && state_.Converting)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // After a stop: ends the copy, leaving the player as it was.
    job.StopSend();
}

void Conversion::DoStopConvert()
{
    if (state_.Previewing)
        return;
    state_.EngineBusy = false;
    state_.Converting = false;
    engine_.StopEncode();
    progress_.ShowProgress(0);
}

void Conversion::VideoEdit1Complete()
{
    fm_hint_.CloseHint();
    state_.EngineBusy = false;
}

}  // namespace tevarro
