// tevarro-convert: converts files with Tevarro's video engine from the
// command line, for scripts and benchmarks. Names outputs exactly as the
// batch conversion does.
//
//   tevarro-convert [--preset N] [--begin S] [--end S] [--audio LANG|N]
//                   [--subtitles LANG|N|none] [-o FOLDER] [--to-player ROOT]
//                   [--stats] FILE...
//   tevarro-convert --list-tracks FILE...
//   tevarro-convert --list-players [ROOT...]
//   tevarro-convert --version
//
// Exit status: 0 when every file converted, 1 when any failed, 2 on bad
// arguments, 128 + the signal's number after HUP, INT or TERM (the running
// conversion stops and leaves nothing behind). File names are taken as the
// file system's bytes and printed so, with control characters and the
// backslash escaped (see Shown).
#include "convert/player_send.h"
#include "convert/row_job.h"
#include "engines/local_path.h"
#include "engines/presets.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "engines/video/file_io.h"
#include "engines/video/media_input.h"
#include "engines/video/tracks.h"
#include "engines/video/pipeline_stats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStorageInfo>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t caughtSignal = 0;

// Async-signal-safe: a flag, the engine's cancel flag (an open or read in
// progress gives up at its next poll) and a byte that wakes the event loop.
void OnSignal(int signal)
{
    const int saved = errno;
    caughtSignal = signal;
    tevarro::media::CancelAllMediaWork();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Closing the terminal (HUP), Ctrl+C (INT), a plain kill (TERM) and a reader
// that went away (PIPE, as in "| head -1") all stop the run the same way.
void CatchStopSignals()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
        sigaction(signal, &action, nullptr);
}

void Print(FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Print(FILE* stream, const QString& text)
{
    Print(stream, tevarro::LocalBytes(text));
}

// A name (or a reason that may hold one) as printed: the file system's
// bytes, except that every control character becomes \xHH (its bytes in
// hexadecimal: C0 controls and DEL, and C1 controls in their two UTF-8
// bytes) and a backslash becomes \\. A name thus never spans two lines nor
// moves the terminal's cursor, and the bytes can be recovered.
QString Shown(const QString& text)
{
    const QByteArray bytes = tevarro::LocalBytes(text);
    QByteArray shown;
    const auto hex = [&shown](unsigned char byte) {
        shown += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            hex(byte);
            hex(next);
            ++i;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return tevarro::FromLocalBytes(shown);
}

QString Usage()
{
    QString text = QStringLiteral(
        "Usage: tevarro-convert [--preset N] [--begin S] [--end S] [--audio LANG|N]\n"
        "                       [--subtitles LANG|N|none] [-o FOLDER] [--to-player ROOT]\n"
        "                       [--stats] FILE...\n"
        "  or:  tevarro-convert --list-tracks FILE...\n"
        "  or:  tevarro-convert --list-players [ROOT...]\n"
        "  or:  tevarro-convert --version\n"
        "Converts each FILE into an .mp4 and a .THM thumbnail, and puts them on a\n"
        "plugged-in iPod or PSP when asked to.\n"
        "\n"
        "Options:\n"
        "  --preset N   output preset, default %1:\n").arg(tevarro::kDefaultPreset);
    for (int i = 0; i < tevarro::kPresetCount; ++i)
        text += QStringLiteral("                 %1  %2\n").arg(i, 2).arg(QLatin1String(tevarro::kPresets[i].label));
    text += QStringLiteral(
        "  --begin S    start of the stretch, seconds into each file (default 0)\n"
        "  --end S      end of the stretch (default: the end of each file)\n"
        "  --audio LANG|N\n"
        "               the sound in language LANG (ISO 639, as \"en\" or \"eng\") or\n"
        "               audio track N as --list-tracks numbers it (default: the\n"
        "               track flagged default)\n"
        "  --subtitles LANG|N|none\n"
        "               burn in the subtitles in LANG, or subtitle track N, or none\n"
        "               (default: a track flagged forced, else one flagged default,\n"
        "               else none; a subtitle file beside FILE named FILE.srt,\n"
        "               FILE.LANG.srt, .ass, .ssa or .vtt counts as a track). Text\n"
        "               subtitles are drawn at the player's size; picture subtitles\n"
        "               (DVD, Blu-ray, DVB) where the disc puts them, scaled with\n"
        "               the picture and grown where their lines would be too\n"
        "               small to read\n"
        "  --list-tracks\n"
        "               print each FILE's audio and subtitle tracks, one a line:\n"
        "               number, language, codec, flags and title; convert nothing\n"
        "  -o FOLDER    output folder (default: the current folder)\n"
        "  --to-player ROOT\n"
        "               also put each converted file on the player whose root\n"
        "               (the folder holding iPod_Control or PSP) is ROOT; a file\n"
        "               is OK only once it is on the player, and stays in the\n"
        "               output folder either way\n"
        "  --list-players\n"
        "               list the players on the mounted volumes and at each ROOT\n"
        "               given, one a line: kind, root, name, free space, and\n"
        "               \"ready\" or why the player cannot take videos (the\n"
        "               fields separated by tabs)\n"
        "  --stats      after each file, print on standard error where the time went:\n"
        "               per stage its busy time, its waits for work and for room,\n"
        "               and the items it handled (TEVARRO_STATS=1 does the same)\n"
        "  -h, --help   show this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Prints OK OUTPUT or FAILED FILE: REASON, one line per file, and after OK a\n"
        "line NOTE FILE: TEXT when the output lacks something asked for (a missing\n"
        "language, subtitles that could not be burned in). In names and\n"
        "reasons a control character is printed as \\xHH (its bytes in hex) and a\n"
        "backslash as \\\\; every other byte as the file system has it.\n");
    return text;
}

int BadArguments(const QString& why)
{
    Print(stderr, QStringLiteral("tevarro-convert: %1\n").arg(why) + Usage());
    return 2;
}

// The working folder as the file system names it (Qt's would not keep a
// name that is not UTF-8). Empty, with the reason in `error`, when there is
// none, as in a folder deleted under the shell that started us.
QString CurrentFolder(int& error)
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) {
        error = errno;
        return {};
    }
    return tevarro::FromLocalBytes(QByteArray(buffer));
}

// --list-players: one line a player, fields separated by tabs.
int ListPlayers(const QStringList& roots)
{
    const std::vector<tevarro::player::Player> players = tevarro::player::FindPlayers(roots);
    if (players.empty())
        Print(stderr, QStringLiteral("tevarro-convert: no iPod or PSP found; is it plugged in and mounted?\n"));
    for (const tevarro::player::Player& player : players) {
        const qint64 free = QStorageInfo(player.root).bytesAvailable();
        Print(stdout, QStringLiteral("%1\t%2\t%3\t%4 MB free\t%5\n")
                          .arg(tevarro::player::KindName(player.kind), Shown(player.root), Shown(player.name))
                          .arg(free < 0 ? 0 : free / (1024 * 1024))
                          .arg(player.CanReceive() ? QStringLiteral("ready") : Shown(player.refusal)));
    }
    return 0;
}

// The player at `root` for --to-player, or nothing with the reason it
// cannot take videos in `why`.
std::optional<tevarro::player::Player> DestinationPlayer(const QString& root, QString* why)
{
    const std::optional<tevarro::player::Player> player = tevarro::player::PlayerAt(root);
    if (!player) {
        *why = QStringLiteral("%1 holds no iPod (iPod_Control/iTunes) nor PSP folder").arg(root);
        return std::nullopt;
    }
    if (!player->CanReceive()) {
        *why = player->refusal;
        return std::nullopt;
    }
    return player;
}

// A track as --audio and --subtitles name it: a number or a language code.
bool TrackNameValid(const QString& text)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    if (isNumber)
        return number >= 1;
    return (text.size() == 2 || text.size() == 3) && !tevarro::media::NormalLanguage(text.toStdString()).empty();
}

// --list-tracks: the tracks of each file; 1 when any cannot be read.
int ListTracks(const QStringList& files)
{
    int status = 0;
    for (const QString& file : files) {
        if (files.size() > 1)
            Print(stdout, QStringLiteral("%1:\n").arg(Shown(file)));
        tevarro::media::Interrupt interrupt;
        interrupt.SetDeadline(std::chrono::seconds(10));
        tevarro::media::MediaInput input;
        std::string error;
        const std::string path = tevarro::LocalBytes(file).toStdString();
        if (!input.Open(path, &interrupt, &error)) {
            Print(stdout, QStringLiteral("FAILED %1: %2\n").arg(Shown(file), Shown(QString::fromStdString(error))));
            status = 1;
            continue;
        }
        for (const tevarro::media::Track& track : tevarro::media::ListTracks(input, path))
            Print(stdout, Shown(QString::fromStdString(tevarro::media::TrackLine(track))) + QLatin1Char('\n'));
    }
    return status;
}

std::optional<double> ParseSeconds(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0.0) || value > 1e9)
        return std::nullopt;
    return value;
}

// What the command line asks of a conversion run.
struct Request {
    int preset = tevarro::kDefaultPreset;
    std::optional<double> begin;
    std::optional<double> end;
    tevarro::TrackChoice tracks;
    QString folder;  // ends in the native separator
    std::optional<tevarro::player::Player> player;
    QString playerRefusal;  // why the player named cannot take videos
    QStringList files;
};

// The output folder -o names, else the working folder; empty with `bad` set
// when there is none.
QString OutputFolder(const QCommandLineParser& parser, const QCommandLineOption& folderOption, QString* bad)
{
    QString folder;
    if (parser.isSet(folderOption)) {
        folder = parser.value(folderOption);
        if (folder.isEmpty()) {
            *bad = QStringLiteral("-o needs a folder");
            return {};
        }
    } else {
        int error = 0;
        folder = CurrentFolder(error);
        if (folder.isEmpty()) {
            *bad = error == ENOENT
                       ? QStringLiteral("the working folder is gone (deleted); name an output folder with -o")
                       : QStringLiteral("the working folder cannot be read (%1); name an output folder with -o")
                             .arg(QString::fromLocal8Bit(std::strerror(error)));
            return {};
        }
    }
    folder = QDir::toNativeSeparators(folder);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

// Reads the command line into `request`. Returns the exit status when the
// run is already over (help, version, a listing, bad arguments), nothing
// when files are to be converted.
std::optional<int> ReadRequest(int argc, char** argv, Request* request)
{
    QCommandLineParser parser;
    const QCommandLineOption presetOption(QStringLiteral("preset"), QString(), QStringLiteral("N"));
    const QCommandLineOption beginOption(QStringLiteral("begin"), QString(), QStringLiteral("S"));
    const QCommandLineOption endOption(QStringLiteral("end"), QString(), QStringLiteral("S"));
    const QCommandLineOption folderOption(QStringLiteral("o"), QString(), QStringLiteral("FOLDER"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption toPlayerOption(QStringLiteral("to-player"), QString(), QStringLiteral("ROOT"));
    const QCommandLineOption listPlayersOption(QStringLiteral("list-players"));
    const QCommandLineOption audioOption(QStringLiteral("audio"), QString(), QStringLiteral("LANG"));
    const QCommandLineOption subtitlesOption(QStringLiteral("subtitles"), QString(), QStringLiteral("LANG"));
    const QCommandLineOption listTracksOption(QStringLiteral("list-tracks"));
    const QCommandLineOption statsOption(QStringLiteral("stats"));
    parser.addOptions({presetOption, beginOption, endOption, folderOption, helpOption, versionOption, audioOption,
                       subtitlesOption, listTracksOption, toPlayerOption, listPlayersOption, statsOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QString());
    // The arguments byte for byte: Qt's own list turns a name that is not
    // UTF-8 into the name of another file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << tevarro::FromLocalBytes(QByteArray(argv[i]));
    if (!parser.parse(arguments))
        return BadArguments(parser.errorText());
    if (parser.isSet(helpOption)) {
        Print(stdout, Usage());
        return 0;
    }
    if (parser.isSet(versionOption)) {
        Print(stdout, QStringLiteral("tevarro-convert %1\n").arg(QLatin1String(TEVARRO_VERSION)));
        return 0;
    }
    if (parser.isSet(listPlayersOption))
        return ListPlayers(parser.positionalArguments());

    if (parser.isSet(statsOption))
        tevarro::media::SetStageStatsOn(true);  // the engine prints them as each file ends

    if (parser.isSet(presetOption)) {
        bool ok = false;
        request->preset = parser.value(presetOption).toInt(&ok);
        if (!ok || request->preset < 0 || request->preset >= tevarro::kPresetCount)
            return BadArguments(QStringLiteral("--preset must be 0 to %1").arg(tevarro::kPresetCount - 1));
    }
    if (parser.isSet(beginOption) && !(request->begin = ParseSeconds(parser.value(beginOption))))
        return BadArguments(QStringLiteral("--begin needs seconds, 0 or more"));
    if (parser.isSet(endOption) && !(request->end = ParseSeconds(parser.value(endOption))))
        return BadArguments(QStringLiteral("--end needs seconds, 0 or more"));
    if (request->end && *request->end <= request->begin.value_or(0.0))
        return BadArguments(QStringLiteral("--end must come after --begin"));
    tevarro::TrackChoice& tracks = request->tracks;
    if (parser.isSet(audioOption)) {
        tracks.audio = parser.value(audioOption);
        if (!TrackNameValid(tracks.audio))
            return BadArguments(QStringLiteral("--audio needs a language code (en, eng) or a track number"));
    }
    if (parser.isSet(subtitlesOption)) {
        tracks.subtitles = parser.value(subtitlesOption);
        if (tracks.subtitles != QLatin1String("none") && !TrackNameValid(tracks.subtitles))
            return BadArguments(QStringLiteral("--subtitles needs a language code (en, eng), a track number or none"));
    }
    request->files = parser.positionalArguments();
    if (request->files.isEmpty())
        return BadArguments(QStringLiteral("no FILE given"));
    if (parser.isSet(listTracksOption))
        return ListTracks(request->files);
    if (parser.isSet(toPlayerOption)) {
        if (parser.value(toPlayerOption).isEmpty())
            return BadArguments(QStringLiteral("--to-player needs the player's root folder"));
        request->player = DestinationPlayer(parser.value(toPlayerOption), &request->playerRefusal);
    }
    QString bad;
    request->folder = OutputFolder(parser, folderOption, &bad);
    if (request->folder.isEmpty())
        return BadArguments(bad);
    return std::nullopt;
}

// Converts the files of a request one after the other on one engine,
// printing a result line for each.
class Converter {
public:
    explicit Converter(const Request& request);
    // The exit status once every file is done or a stop signal came.
    int Run();

private:
    enum class Next { Continue, Stop };
    Next ConvertFile(int index);
    Next Encode(tevarro::RowJob& job);
    void Send(tevarro::RowJob& job);
    void Fail(const QString& reason);
    void ClearPercent();

    const Request& request_;
    tevarro::FfmpegVideoEngine engine_;
    QEventLoop loop_;
    QSocketNotifier notifier_;
    // A live percentage only for a person watching; scripts read the same
    // lines as ever.
    const bool showPercent_ = isatty(fileno(stdout));
    QString current_;  // the file being converted
    int failed_ = 0;
};

Converter::Converter(const Request& request)
    : request_(request), notifier_(signalPipe[0], QSocketNotifier::Read)
{
    QObject::connect(&engine_, &tevarro::VideoEngine::OnComplete, &loop_, &QEventLoop::quit);
    QObject::connect(&engine_, &tevarro::VideoEngine::OnProcessing, &loop_, [this](double pos, double length) {
        if (showPercent_)
            Print(stdout, QStringLiteral("\r%1%  %2").arg(100.0 * pos / length, 5, 'f', 1).arg(Shown(current_)));
    });
    QObject::connect(&notifier_, &QSocketNotifier::activated, &loop_, [this] {
        char byte;
        while (read(signalPipe[0], &byte, 1) > 0) {
        }
        engine_.StopEncode();
        loop_.quit();
    });
}

void Converter::ClearPercent()
{
    if (showPercent_)
        Print(stdout, QStringLiteral("\r\x1b[K"));
}

void Converter::Fail(const QString& reason)
{
    ClearPercent();
    Print(stdout, QStringLiteral("FAILED %1: %2\n").arg(Shown(current_), Shown(reason)));
    ++failed_;
}

int Converter::Run()
{
    const bool folderReady = tevarro::media::MakeFolders(tevarro::LocalBytes(request_.folder).toStdString());
    for (int i = 0; i < request_.files.size() && !caughtSignal; ++i) {
        current_ = request_.files[i];
        Print(stderr, QStringLiteral("[%1/%2] %3\n").arg(i + 1).arg(request_.files.size()).arg(Shown(current_)));
        if (!folderReady) {
            Fail(QStringLiteral("cannot create the output folder %1").arg(request_.folder));
            continue;
        }
        if (!request_.playerRefusal.isEmpty()) {
            Fail(QStringLiteral("cannot put videos on the player: %1").arg(request_.playerRefusal));
            continue;
        }
        if (ConvertFile(i) == Next::Stop)
            break;
    }
    if (caughtSignal)
        return 128 + caughtSignal;
    return failed_ == 0 ? 0 : 1;
}

Converter::Next Converter::ConvertFile(int index)
{
    const QString& file = request_.files[index];
    const double length = engine_.GetMediaDuration(file);
    if (caughtSignal) {
        Fail(QStringLiteral("stopped"));
        return Next::Stop;
    }
    if (length < tevarro::kShortestSource) {
        const QString why = engine_.LastProbeReason();
        Fail(length > 0.0    ? QStringLiteral("shorter than 2 seconds")
             : why.isEmpty() ? QStringLiteral("not a video file Tevarro can read")
                             : why);
        return Next::Continue;
    }
    const double start = request_.begin.value_or(0.0);
    const double stop = std::min(request_.end.value_or(length), length);
    if (start >= stop) {
        Fail(QStringLiteral("--begin lies beyond the end (%1 s)").arg(length));
        return Next::Continue;
    }
    // The name is held until this file is done, so that no other run
    // takes it.
    tevarro::RowJob job(engine_, {file, QFileInfo(file).completeBaseName(), start, stop, request_.preset,
                                  request_.folder, request_.player, request_.tracks});
    if (!job.ClaimName()) {
        Fail(job.Result().why);
        return Next::Continue;
    }
    Print(stderr, QStringLiteral("  -> %1 (%2 s to %3 s, %4)\n")
                      .arg(Shown(job.OutputName()))
                      .arg(start)
                      .arg(stop)
                      .arg(QLatin1String(tevarro::kPresets[request_.preset].label)));
    if (Encode(job) == Next::Stop)
        return Next::Stop;
    Send(job);

    const tevarro::RowResult result = job.Result(caughtSignal != 0);
    if (result.end == tevarro::RowEnd::Finished) {
        ClearPercent();
        Print(stdout, QStringLiteral("OK %1\n").arg(Shown(job.OutputName())));
        if (job.Send())
            Print(stderr, QStringLiteral("  on the player as %1\n").arg(Shown(job.Send()->Result().placedAt)));
        if (!result.note.isEmpty())
            Print(stdout, QStringLiteral("NOTE %1: %2\n").arg(Shown(file), Shown(result.note)));
        return Next::Continue;
    }
    Fail(result.end == tevarro::RowEnd::Stopped && result.why.isEmpty() ? QStringLiteral("stopped") : result.why);
    return caughtSignal ? Next::Stop : Next::Continue;
}

Converter::Next Converter::Encode(tevarro::RowJob& job)
{
    job.SetUpEngine();
    if (!caughtSignal) {
        job.StartEncode();
        loop_.exec();
    }
    if (caughtSignal) {
        engine_.StopEncode();
        // Unless it had just finished, nothing of this file is left.
        if (job.Result(true).end != tevarro::RowEnd::Finished) {
            Fail(QStringLiteral("stopped"));
            return Next::Stop;
        }
    }
    return Next::Continue;
}

// With a player as the destination, puts the finished file on it.
void Converter::Send(tevarro::RowJob& job)
{
    if (caughtSignal || !job.StartSend())
        return;
    Print(stderr, QStringLiteral("  -> onto the player at %1\n").arg(Shown(request_.player->root)));
    tevarro::PlayerSend* send = job.Send();
    QObject::connect(send, &tevarro::PlayerSend::Progress, send, [this](qint64 done, qint64 total) {
        if (showPercent_ && total > 0)
            Print(stdout, QStringLiteral("\r%1%  copying %2").arg(100.0 * done / total, 5, 'f', 1).arg(Shown(current_)));
    });
    QObject::connect(send, &tevarro::PlayerSend::Done, &loop_, &QEventLoop::quit);
    loop_.exec();
    // A stop leaves the player as it was; the file stays in the folder.
    job.StopSend();
}

}  // namespace

int main(int argc, char** argv)
{
    tevarro::media::TuneAllocatorForMedia();
    CatchStopSignals();
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write ("file too large"), not the run
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevarro-convert"));

    Request request;
    if (const std::optional<int> status = ReadRequest(argc, argv, &request))
        return *status;
    Converter converter(request);
    return converter.Run();
}
