// The completion hint as the batch sees it: shown once per batch while the
// engine finishes the output file, closed by the row's completion. The
// window's floor has the dialog (Tfm_hint).
#pragma once

namespace tevarro {

class CompletionHint {
public:
    virtual ~CompletionHint() = default;

    // Shows the hint modally; returns once it has been closed.
    virtual void ShowModal() = 0;
    // Ends a modal showing when the hint is up; otherwise only switches its
    // timer off.
    virtual void CloseHint() = 0;
};

}  // namespace tevarro
