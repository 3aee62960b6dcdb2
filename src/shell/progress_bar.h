// The progress bar "pb" and its percentage "pbpos". Drawn by the batch's
// progress reports and by the step commands, which move the bar too.
#pragma once

#include <cstdint>

namespace tevarro {

struct ShellState;
struct SkinBindings;

// The widest the bar is drawn, in skin pixels, at 100%.
inline constexpr std::int32_t kProgressBarWidth = 351;

// Draws n hundredths of a percent; outside a batch the display is empty.
void ShowProgress(ShellState& state, const SkinBindings& skin, std::int32_t n);

}  // namespace tevarro
