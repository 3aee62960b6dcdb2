// What the engine and tevarro-convert do on disk and with the process:
// names that are never written through or over, two runs at once, stop
// signals, sources that are not plain files, names that are not UTF-8, and
// failures that say why.
#include "convert/output_name.h"
#include "engines/local_path.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tevarro::test {
namespace {

// The convert tool's path, fixed at build time through a macro; every test that runs the tool as
// its own process starts it from here.
const QString kConvert = QStringLiteral(TEVARRO_CONVERT_PATH);

// lstat does not follow links, so a symlink counts as present even when its target does not exist.
bool Exists(const QByteArray& path)
{
    struct stat st {};
    return lstat(path.constData(), &st) == 0;
}

// One row as the batch converts it: claim a name, make the thumbnail, encode.
EncodeResult ConvertRow(FfmpegVideoEngine& engine, const QString& source, const QString& folder,
                        const QString& caption, QString* name)
{
    // When no name can be claimed, the row fails before anything is written and *name is left
    // unchanged.
    const std::optional<OutputClaim> claim = ClaimOutputName(folder, caption);
    if (!claim)
        return {EncodeResult::Kind::Failed, QStringLiteral("no name")};
    *name = claim->Name();
    SetUpRow(engine, 4, source, 0.0, 2.0);
    // The thumbnail is taken from the first frame at 160x120 before the encode starts, so the
    // encode runs with its thumbnail already in the folder.
    engine.SaveFrameImage(source, 0.0, ThumbnailName(claim->Name()), 160, 120, 1);
    return RunEncode(engine, claim->Name()).result;
}

// Every byte string, valid UTF-8 or not, must survive FromLocalBytes and then LocalBytes
// unchanged; the last two checks show that valid UTF-8 also reads as the same text
// QString::fromUtf8 gives.
TEST(LocalPath, EveryByteStringRoundTripsAndUtf8ReadsAsText)
{
    const std::vector<QByteArray> names = {
        "clip.mp4", "caf\xc3\xa9.mp4", "caf\xe9.mp4", "\xff\xfe", "\xc0\xaf",  // overlong '/'
        "\xed\xa0\x80",                                                        // an encoded surrogate
        "\xe2\x82", "\xf0\x9f\x8e\xac film", "mixed \xc3\xa9 and \xe9",
    };
    for (const QByteArray& bytes : names) {
        // Traced as hex, so a failing row can be told apart even when its bytes do not print.
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(LocalBytes(FromLocalBytes(bytes)), bytes);
    }
    EXPECT_EQ(FromLocalBytes("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(FromLocalBytes("\xf0\x9f\x8e\xac"), QString::fromUtf8("\xf0\x9f\x8e\xac"));
}

TEST(OutputNames, LinksCountAsTakenAndNothingIsWrittenThroughThem)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    struct Case {
        const char* label;
        QStringList links;  // dangling, each to a name of its own outside the folder
        QString expected;
    };
    // For example, a link named clip.THM alone still pushes the video to clip_1.mp4, because the
    // name is only free when the video and its thumbnail both are; a link named clip.THM.part does
    // not, so clip.mp4 is kept.
    const std::vector<Case> cases = {
        {"video and thumbnail", {"clip.mp4", "clip.THM"}, "clip_1.mp4"},
        {"thumbnail only", {"clip.THM"}, "clip_1.mp4"},
        {"work file", {"clip.mp4.part"}, "clip_1.mp4"},
        {"thumbnail's work file", {"clip.THM.part"}, "clip.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir outside;
        QTemporaryDir dir;
        ASSERT_TRUE(outside.isValid() && dir.isValid());
        // Each link points into outside at a target that does not exist, so any write through it
        // would create a file there; the check on outside being empty catches that.
        for (const QString& link : c.links)
            ASSERT_EQ(symlink(QFile::encodeName(outside.filePath(link)).constData(),
                              QFile::encodeName(dir.filePath(link)).constData()), 0);
        FfmpegVideoEngine engine;
        QString name;
        const EncodeResult result = ConvertRow(engine, source, dir.path() + "/", "clip", &name);
        EXPECT_EQ(result.kind, EncodeResult::Kind::Succeeded) << result.message.toStdString();
        EXPECT_EQ(name, dir.filePath(c.expected));
        EXPECT_TRUE(Entries(outside.path()).isEmpty()) << Entries(outside.path()).join(' ').toStdString();
        // The folder should hold the links plus exactly one video and its thumbnail, and nothing
        // else.
        QStringList expected = c.links;
        expected << c.expected << ThumbnailName(c.expected);
        expected.sort();
        EXPECT_EQ(Entries(dir.path()), expected);
        // The links must still be links afterwards, not replaced by files.
        for (const QString& link : c.links)
            EXPECT_TRUE(QFileInfo(dir.filePath(link)).isSymLink());
    }

    // Named outright, a link is refused as the output and as the thumbnail.
    QTemporaryDir outside;
    QTemporaryDir dir;
    for (const char* link : {"video.mp4", "other.THM"})
        ASSERT_EQ(symlink(QFile::encodeName(outside.filePath(link)).constData(),
                          QFile::encodeName(dir.filePath(link)).constData()), 0);
    FfmpegVideoEngine engine;
    SetUpRow(engine, 4, source, 0.0, 2.0);
    // A link named directly as the output makes the encode fail.
    EXPECT_EQ(RunEncode(engine, dir.filePath("video.mp4")).result.kind, EncodeResult::Kind::Failed);
    SetUpRow(engine, 4, source, 0.0, 2.0);
    // The save through the other.THM link is not checked here; the encode that follows must fail
    // even though other.mp4 itself is free, and it must leave no other.mp4 behind.
    engine.SaveFrameImage(source, 0.0, dir.filePath("other.THM"), 160, 120, 1);
    EXPECT_EQ(RunEncode(engine, dir.filePath("other.mp4")).result.kind, EncodeResult::Kind::Failed);
    EXPECT_TRUE(Entries(outside.path()).isEmpty());
    EXPECT_EQ(Entries(dir.path()), (QStringList{"other.THM", "video.mp4"}));
}

TEST(OutputNames, TwoConvertersAtOnceWriteTwoOutputsAndTwoThumbnails)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess first;
    QProcess second;
    // Both processes are started before either one is waited on, so they race for the same name;
    // each must end up with its own pair, base and base_1.
    for (QProcess* run : {&first, &second})
        run->start(kConvert, {"-o", dir.path(), source});
    for (QProcess* run : {&first, &second}) {
        ASSERT_TRUE(run->waitForFinished(120000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardOutput().toStdString();
    }
    const QString base = QFileInfo(source).completeBaseName();
    EXPECT_EQ(Entries(dir.path()),
              (QStringList{base + ".THM", base + ".mp4", base + "_1.THM", base + "_1.mp4"}));
    for (const QString& video : {base + ".mp4", base + "_1.mp4"}) {
        const QJsonObject probe = ProbeJson(dir.filePath(video));
        // A duration within 0.05 s of 2.0 shows that each output is a whole encode and was not cut
        // short or overwritten by the other run.
        EXPECT_NEAR(probe.value("format").toObject().value("duration").toVariant().toDouble(), 2.0, 0.05);
    }
}

TEST(ConvertCommand, HangupTerminateAndInterruptStopAndLeaveNothing)
{
    // A 60-second clip, so the encode is still running when the signal arrives.
    const QString source = Clip16x9(60.0);
    ASSERT_FALSE(source.isEmpty());
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess run;
        run.start(kConvert, {"-o", dir.path(), source});
        ASSERT_TRUE(run.waitForStarted());
        // Mid-encode: the work file has data.
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms until the work file passes 100000 bytes or 60 s have gone by.
        while (QFileInfo(dir.filePath(QFileInfo(source).completeBaseName() + ".mp4.1.part")).size() < 100000
               && waited.elapsed() < 60000) {
            QTest::qWait(20);
        }
        // Something must exist before the signal, so the final empty folder shows that cleanup
        // happened.
        ASSERT_NE(Entries(dir.path()), QStringList());
        kill(static_cast<pid_t>(run.processId()), signal);
        ASSERT_TRUE(run.waitForFinished(10000));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        // Exit code 128 plus the signal number, e.g. 143 for SIGTERM's 15, yet with a normal exit
        // status: the tool catches the signal and exits by itself instead of being killed by it.
        EXPECT_EQ(run.exitCode(), 128 + signal);
        EXPECT_TRUE(run.readAllStandardOutput().endsWith(": stopped\n"));
        // The work file and any thumbnail must be gone.
        EXPECT_EQ(Entries(dir.path()), QStringList());
    }
}

TEST(Sources, AnythingButARegularFileIsRefusedAtOnceWithItsKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath("pipe.mp4"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // The device is reached through a symlink, so the kind is found only by following the link.
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(dir.filePath("device.mp4")).constData()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(dir.filePath("socket.mp4"));
    // sun_path must also hold a terminating zero; address was zero-filled, so copying only size
    // bytes leaves that zero in place.
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    // bind creates the socket file in the folder.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp4"));

    const struct {
        QString file;
        QString reason;
    } cases[] = {
        {dir.filePath("pipe.mp4"), "not a regular file (a named pipe)"},
        {dir.filePath("device.mp4"), "not a regular file (a device)"},
        {dir.filePath("socket.mp4"), "not a regular file (a socket)"},
        {dir.filePath("folder.mp4"), "not a regular file (a folder)"},
    };
    // All four sources go to one run, which must exit with 1 and print one FAILED line with the
    // kind for each.
    QStringList args{"-o", dir.filePath("out")};
    for (const auto& c : cases)
        args << c.file;
    // A source that blocked would hang here until the tool's time-out.
    const ToolRun run = RunTool(kConvert, args, 20000);
    EXPECT_EQ(run.exitCode, 1);
    for (const auto& c : cases)
        EXPECT_TRUE(run.out.contains(("FAILED " + c.file + ": " + c.reason + "\n").toUtf8())) << run.out.toStdString();

    // The engine's other ways in refuse them as well.
    FfmpegVideoEngine engine;
    // The same pipe, given straight to the engine, bypasses the tool's own source checks.
    SetUpRow(engine, 4, dir.filePath("pipe.mp4"), 0.0, 2.0);
    EXPECT_FALSE(engine.SaveFrameImage(dir.filePath("pipe.mp4"), 0.0, dir.filePath("pipe.THM"), 160, 120, 1));
    const EncodeResult result = RunEncode(engine, dir.filePath("pipe-out.mp4"), 20000).result;
    EXPECT_EQ(result.kind, EncodeResult::Kind::Failed);
    EXPECT_TRUE(result.message.contains("a named pipe")) << result.message.toStdString();
    close(sock);
}

TEST(Sources, ReasonsNameTheCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Readable by an unprivileged user, for the run as root below.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString locked = dir.filePath("locked.mp4");
    ASSERT_TRUE(QFile::copy(Clip16x9(2.0), locked));
    // Mode 0 clears every permission bit, so an unprivileged reader gets "permission denied".
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);

    // A header that claims a 16000x16000 picture (the frames' own headers
    // say so too).
    const QString small = MakeMedia("small-mjpeg.avi", {"-f", "lavfi", "-i", "color=black:size=160x120:rate=5:duration=2",
                                                        "-c:v", "mjpeg"});
    QFile in(small);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray avi = in.readAll();
    // Inside the strf chunk the tag is followed by a 4-byte size, then the bitmap header, whose
    // width and height sit 12 and 16 bytes from the tag.
    const qsizetype strf = avi.indexOf("strf");
    ASSERT_GT(strf, 0);
    const char huge[] = {'\x80', '\x3e', 0, 0};  // 16000, little-endian
    avi.replace(strf + 12, 4, huge, 4);
    avi.replace(strf + 16, 4, huge, 4);
    // QByteArray::replace changes every occurrence and both sequences are 9 bytes long, so each
    // frame's header is rewritten and no offsets move.
    avi.replace(QByteArray("\xff\xc0\x00\x11\x08\x00\x78\x00\xa0", 9), QByteArray("\xff\xc0\x00\x11\x08\x3e\x80\x3e\x80", 9));
    const QString big = dir.filePath("big.avi");
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(avi);
    out.close();

    // As root every file is readable: the run takes an ordinary user's rights.
    QString program = kConvert;
    QStringList args{"-o", dir.filePath("out"), locked, big};
    // Running as root, the tool is started through setpriv with uid and gid 65534 and no
    // supplementary groups, so the locked file really is unreadable to it.
    if (geteuid() == 0) {
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", kConvert} + args;
        program = "setpriv";
    }
    const ToolRun run = RunTool(program, args, 60000);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(("FAILED " + locked + ": permission denied\n").toUtf8())) << run.out.toStdString();
    // The reason is matched only up to the size, so the text that follows it can vary.
    EXPECT_TRUE(run.out.contains(("FAILED " + big + ": the picture is too large (16000x16000").toUtf8()))
        << run.out.toStdString();
}

TEST(Paths, ANameThatIsNotUtf8Converts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder, the source and the caption all have names that are not valid UTF-8.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xe9p\xf4t";
    const QByteArray sourceBytes = QFile::encodeName(dir.path()) + "/caf\xe9.mp4";
    ASSERT_EQ(mkdir(folder.constData(), 0755), 0);
    // A hard link gives the cached clip this name without copying its data.
    ASSERT_EQ(link(QFile::encodeName(Clip16x9(2.0)).constData(), sourceBytes.constData()), 0);

    FfmpegVideoEngine engine;
    const QString source = FromLocalBytes(sourceBytes);
    EXPECT_NEAR(engine.GetMediaDuration(source), 2.0, 0.1);
    QString name;
    const EncodeResult result = ConvertRow(engine, source, FromLocalBytes(folder) + "/", FromLocalBytes("caf\xe9"), &name);
    ASSERT_EQ(result.kind, EncodeResult::Kind::Succeeded) << result.message.toStdString();
    // The output's bytes must be exactly the folder, the caption's bytes and .mp4, with nothing
    // re-encoded.
    EXPECT_EQ(LocalBytes(name), folder + "/caf\xe9.mp4");
    ASSERT_TRUE(Exists(folder + "/caf\xe9.THM"));
    // The reader gets an ASCII name for the same file.
    ASSERT_EQ(link((folder + "/caf\xe9.mp4").constData(), QFile::encodeName(dir.filePath("check.mp4")).constData()), 0);
    const QJsonObject probe = ProbeJson(dir.filePath("check.mp4"));
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toVariant().toDouble(), 2.0, 0.05);
}

}  // namespace
}  // namespace tevarro::test
