/*
 * Sets the width of "pb" and the percentage text "pbpos" from a value in hundredths of a percent.
 */
#include "shell/progress_bar.h"

#include "shell/mul_div.h"
#include "shell/shell_state.h"

namespace tevarro {

void ShowProgress(ShellState& state, const SkinBindings& skin, std::int32_t n)
{
    if (!state.Converting)
        n = 0;
    if (n > kBarScale)
        n = kBarScale;
    // For n = 5000, the width is (5000*351+5000)/10000 = 176 pixels.
    state.ProgressRect.Right = state.ProgressRect.Left + MulDiv(n, kProgressBarWidth, kBarScale);
    skin.pbElement->SetRect(state.ProgressRect);
    skin.pbElement->Redraw();
    // Truncates, so 9999 shows as 99%.
    std::int32_t percent = n / 100;
    if (percent > 100)
        percent = 100;
    ShowText(skin.pbposText, skin.pbposElement, QString::number(percent) + QLatin1Char('%'));
    // The percentage is hidden at 0%, which covers all calls made outside a batch.
    skin.pbposElement->SetVisible(percent != 0);
    skin.pbposElement->Redraw();
}

}  // namespace tevarro
