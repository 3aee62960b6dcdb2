#include "convert/progress.h"

#include "convert/completion_hint.h"
#include "joblist/job_list.h"
#include "shell/mul_div.h"
#include "shell/progress_bar.h"
#include "shell/shell_state.h"

#include <algorithm>
#include <cmath>

namespace tevarro {

QString StatusPercentText(std::int32_t hundredthsOfPercent)
{
    const QString digits = QString::asprintf("%.4d", hundredthsOfPercent);
    return digits.left(2) + QLatin1Char('.') + digits.mid(2, 2) + QLatin1Char('%');
}

QString CopyingStatusText(std::int32_t hundredthsOfPercent)
{
    return QStringLiteral("Copy ") + StatusPercentText(hundredthsOfPercent);
}

Progress::Progress(ShellState& state, JobList& jobs, const SkinBindings& skin, CompletionHint& hint,
                   std::function<void()> BindHintSkin)
    : state_(state), jobs_(jobs), skin_(skin), fm_hint_(hint), BindHintSkin_(std::move(BindHintSkin))
{
}

void Progress::ShowProgress(std::int32_t n)
{
    tevarro::ShowProgress(state_, skin_, n);
}

void Progress::VideoEdit1Processing(double iCurPos, double iDuration)
{
    // A report without a length says nothing about progress.
    if (!(iDuration > 0) || !std::isfinite(iCurPos))
        return;
    const double ratio = iCurPos * kBarScale / iDuration;
    const auto v = static_cast<std::int32_t>(std::clamp(std::trunc(ratio), -1e9, 1e9));
    state_.BarPos = v;
    ShowProgress(v);
    if (v > kBarScale - 1) {
        state_.BarPos = kBarScale - 1;
        if (state_.HintShown)
            return;
        state_.HintShown = true;
        BindHintSkin_();
        fm_hint_.ShowModal();
    }
    // The row may have gone (a list cleared between reports) only outside a
    // batch; never write to a row that does not exist.
    if (state_.ConvertRow < jobs_.RowCount())
        jobs_.SetText(state_.ConvertRow, JobColumn::Status, StatusPercentText(state_.BarPos));
}

void Progress::CopyProcessing(qint64 done, qint64 total)
{
    if (total <= 0 || done < 0)
        return;
    const auto v = static_cast<std::int32_t>(std::min<qint64>(done, total) * kBarScale / total);
    // The last hundredth shows once the copy is on the player, as "Finish".
    state_.BarPos = std::min(v, kBarScale - 1);
    ShowProgress(state_.BarPos);
    if (state_.ConvertRow < jobs_.RowCount())
        jobs_.SetText(state_.ConvertRow, JobColumn::Status, CopyingStatusText(state_.BarPos));
}

}  // namespace tevarro
