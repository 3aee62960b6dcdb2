// Program start: creates the three windows in order, shows the main window
// and runs the event loop. Returns the program's exit status: non-zero when
// the skin could not be bound (the user has been told why).
#pragma once

#include "app/main_window.h"

#include <QStringList>

class QApplication;

namespace tevarro {

// Files given on the command line (a file manager's "Open with") are added
// once the window is up, as dropped files are: a file as Add Files adds it, a
// folder as Add Folder does.
int RunProgram(QApplication& app, ISkin& skin, VideoEngine& engine, Prompter& prompter,
               const ProgramOptions& options, const QStringList& files = {});

}  // namespace tevarro
