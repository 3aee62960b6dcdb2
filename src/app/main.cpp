// Tevarro: turns video files into files for a portable media player.
#include "app/main_window.h"
#include "app/program.h"
#include "app/prompter.h"
#include "app/settings.h"
#include "engines/skin/skin_engine.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "engines/video/media_input.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int stopSignalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopSignalPipe[1], &byte, 1);
    errno = saved;
}

// TERM (a logout, a plain kill), HUP (the terminal went away) and INT
// (Ctrl+C in the terminal that started it) close the window as the user
// would: the batch stops and leaves nothing half-written, the preview stops
// and the settings are saved. The handler only writes a byte; the close
// runs on the UI thread when the event loop reads it.
void CloseOnStopSignals(QApplication& app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, stopSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        while (read(stopSignalPipe[0], &byte, 1) > 0) {
        }
        // Open dialogs first (their waits end), then every window; the main
        // window is closed outright in case a dialog kept its close.
        QApplication::closeAllWindows();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<tevarro::Tfm_main*>(window); main && main->isVisible())
                main->close();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGHUP, SIGINT, SIGTERM})
        sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[])
{
    tevarro::media::TuneAllocatorForMedia();
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write ("file too large"), not the run
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tevarro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tevarro"));
    QApplication::setDesktopFileName(QStringLiteral("tevarro"));
    CloseOnStopSignals(app);

    tevarro::SkinEngine skin;
    tevarro::FfmpegVideoEngine engine;
    tevarro::QtPrompter prompter;
    const tevarro::ProgramOptions options{QCoreApplication::applicationDirPath(),
                                          tevarro::DefaultSettingsPath()};
    return tevarro::RunProgram(app, skin, engine, prompter, options);
}
