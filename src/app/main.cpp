// Tevarro: turns video files into files for a portable media player.
#include "app/main_window.h"
#include "app/program.h"
#include "app/qt_prompter.h"
#include "app/settings.h"
#include "engines/local_path.h"
#include "engines/skin/skin_engine.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "engines/video/media_input.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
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
        // Nobody may be there to answer a box: the main window reports a
        // failure at close on standard error.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<tevarro::Tfm_main*>(window))
                main->SetStoppedBySignal();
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

const char kUsage[] =
    "Usage: tevarro [OPTION]... [FILE|FOLDER]...\n"
    "Opens Tevarro's window. Each FILE given is added to the list as Add Files\n"
    "adds it; each FOLDER adds its videos as Add Folder does.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    print the version and exit\n"
    "  --           every argument after it is a file or folder name\n";

// --help and --version are answered before Qt starts, so they work without a
// display. Returns the exit status when the program should end there.
std::optional<int> AnswerInformationOptions(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tevarro %s\n", TEVARRO_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

// The files and folders to add, from what Qt left of the arguments; nullopt
// (after saying why) for an option Tevarro does not know.
std::optional<QStringList> FileArguments(int argc, char* argv[])
{
    QStringList files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith('-')) {
            std::fprintf(stderr, "tevarro: unknown option %s\n%s", argv[i], kUsage);
            return std::nullopt;
        } else if (!argument.isEmpty()) {
            // Taken byte for byte, so a name that is not UTF-8 still names its file.
            files << QFileInfo(tevarro::FromLocalBytes(argument)).absoluteFilePath();
        }
    }
    return files;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = AnswerInformationOptions(argc, argv))
        return *status;
    tevarro::media::TuneAllocatorForMedia();
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write ("file too large"), not the run
    QApplication app(argc, argv);
    const std::optional<QStringList> files = FileArguments(argc, argv);
    if (!files)
        return 2;
    QApplication::setApplicationName(QStringLiteral("Tevarro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tevarro"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tevarro.Tevarro"));
    CloseOnStopSignals(app);

    tevarro::SkinEngine skin;
    tevarro::FfmpegVideoEngine engine;
    tevarro::QtPrompter prompter;
    const tevarro::ProgramOptions options{QCoreApplication::applicationDirPath(),
                                          tevarro::DefaultSettingsPath()};
    return tevarro::RunProgram(app, skin, engine, prompter, options, *files);
}
