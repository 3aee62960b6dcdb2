/*
 * Builds the main window and its two dialogs, then shows the window. A start-up error is reported
 * and ends the run with 1. Otherwise any command-line files are queued to be added from the event
 * loop, and that loop is run.
 */
#include "app/program.h"

#include "app/dir/dir.h"
#include "app/hint.h"
#include "shell/prompter.h"
#include "joblist/adding.h"

#include <QApplication>
#include <QTimer>

namespace tevarro {

int RunProgram(QApplication& app, ISkin& skin, VideoEngine& engine, Prompter& prompter,
               const ProgramOptions& options, const QStringList& files)
{
    Tfm_main fm_main(skin, engine, prompter, options);
    Tfm_dir fm_dir(&fm_main);
    Tfm_hint fm_hint(&fm_main);
    fm_main.AttachDialogs(fm_dir, fm_hint);

    fm_main.show();  // runs FormShow
    if (!fm_main.StartupError().isEmpty()) {
        fm_main.hide();
        prompter.ReportFatal(fm_main.StartupError());
        return 1;
    }
    // From the event loop, so the window is drawn before the files are
    // measured.
    SourceAdder adder(fm_main.State(), fm_main.Jobs(), engine, prompter, fm_dir);
    // The adder lives in this frame until exec returns, so the lambda's reference to it stays
    // valid.
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &fm_main, [&] {
            adder.AddDropped(files);
            fm_main.UpdateCommandStates();
        });
    }
    return app.exec();
}

}  // namespace tevarro
