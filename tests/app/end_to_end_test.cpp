// Through the window with the real video engine and the real skin: media is
// generated with the ffmpeg program and the outputs are read back with ffprobe.
#include "engines/skin/skin_engine.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "harness.h"
#include "preview/preview.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tevarro::testing {
namespace {

// Waits up to 120 s. It returns false on a timeout, on a program that never started, on a crash or
// on a nonzero exit; standard output is read only when asked for.
bool Run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    // Both checks are needed because the exit code means nothing after a crash.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A clip of `seconds` with moving picture and a tone.
void MakeClip(const QString& path, double seconds, bool sound = true)
{
    // A 320x180 test pattern at 25 fps from ffmpeg's lavfi input, for the given length; -y
    // overwrites an existing file.
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=320x180:rate=25:duration=%1").arg(seconds)};
    // The 440 Hz tone is a second lavfi input of the same length.
    if (sound)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    // AAC only when there is sound, so a clip made with sound false has a video stream alone.
    if (sound)
        args << "-c:a" << "aac";
    args << path;
    // An ASSERT in a helper returns from the helper only; the calling test goes on running.
    ASSERT_TRUE(Run(QStringLiteral("ffmpeg"), args)) << path.toStdString();
}

// Returns an empty object when ffprobe fails, which callers check with isEmpty.
QJsonObject Probe(const QString& path)
{
    QByteArray json;
    if (!Run(QStringLiteral("ffprobe"), {"-v", "error", "-show_format", "-show_streams", "-of", "json", path}, &json))
        return {};
    return QJsonDocument::fromJson(json).object();
}

// Decodes the whole file into the null muxer. With -v error any decoding problem is written to
// stderr, so a nonempty stderr fails the check even when the exit code is 0.
bool DecodesCleanly(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    process.waitForFinished(120000);
    return process.exitCode() == 0 && process.readAllStandardError().trimmed().isEmpty();
}

// The real skin and ffmpeg engine, with three temporary folders: one for settings, one for
// generated inputs and one for outputs.
struct RealHarness : WindowRig<SkinEngine, FfmpegVideoEngine> {
    QTemporaryDir temp;
    QTemporaryDir media;
    QTemporaryDir out;

    RealHarness()
    {
        Open({QStringLiteral(TEVARRO_BIN_DIR), temp.filePath(QStringLiteral("quillmoor.ini"))});
        window->ed_output()->setText(out.path());
    }
    QString Media(const char* name) const { return media.filePath(QLatin1String(name)); }
    QString Out(const char* name) const { return out.filePath(QLatin1String(name)); }
    JobList& jobs() { return window->Jobs(); }
    ISkinObject* Object(const char* name) { return skin.GetSkinForm(window.get())->FindObject(QLatin1String(name)); }
    // The skin object named "bar" is driven through its scroll bar interface, both for setting and
    // for reading the position.
    void SetBar(int position) { QueryInterface<ISkinScrollBar>(Object("bar"))->SetPosition(position); }
    int Bar()
    {
        int position = 0;
        QueryInterface<ISkinScrollBar>(Object("bar"))->GetPosition(position);
        return position;
    }
    void AddFolder()
    {
        prompter.folder = media.path();
        window->DoAddFolder();
    }
    // Runs the event loop until `done` holds or the time is up.
    bool WaitFor(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

TEST(EndToEnd, AddFolderProbesRealFiles)
{
    RealHarness h;
    MakeClip(h.Media("long one.mp4"), 3.0);
    MakeClip(h.Media("short.avi"), 1.0);
    MakeClip(h.Media("other.mov"), 4.5);
    h.AddFolder();
    // Of the three clips only two become rows; the one-second AVI is refused.
    ASSERT_EQ(h.jobs().RowCount(), 2);
    QStringList captions{h.jobs().Caption(0), h.jobs().Caption(1)};
    // Sorted because the order in which the folder's files were added is not relied on.
    captions.sort();
    EXPECT_EQ(captions, QStringList({QStringLiteral("long one"), QStringLiteral("other")}));
    for (int row = 0; row < 2; ++row) {
        const bool isLong = h.jobs().Caption(row) == QStringLiteral("long one");
        // Spans are in whole seconds: 3.0 reads 00:00:03 and 4.5 reads 00:00:04.
        EXPECT_EQ(h.jobs().Text(row, JobColumn::Span),
                  isLong ? QStringLiteral("00:00:00 - 00:00:03") : QStringLiteral("00:00:00 - 00:00:04"));
        EXPECT_EQ(h.jobs().Text(row, JobColumn::Status), QStringLiteral("unconverted"));
    }
    // Exactly one question, naming the refused file.
    ASSERT_EQ(h.prompter.questions.size(), 1);
    EXPECT_TRUE(h.prompter.questions[0].startsWith(QStringLiteral("short.avi can not be supported")));
}

TEST(EndToEnd, ConvertsEveryRowIncludingATrimmedOne)
{
    RealHarness h;
    MakeClip(h.Media("a.mp4"), 3.0);
    MakeClip(h.Media("b.mov"), 5.0);
    MakeClip(h.Media("c.mp4"), 2.5, false);
    h.prompter.files = QStringList{h.Media("a.mp4"), h.Media("b.mov"), h.Media("c.mp4")};
    h.window->DoAddFiles();
    ASSERT_EQ(h.jobs().RowCount(), 3);
    // Row 1 is trimmed to seconds 1 to 3, so its output lasts 2 s.
    h.jobs().Entry(1).BeginSec = 1;
    h.jobs().Entry(1).EndSec = 3;
    h.window->DoConvert();

    const double expected[] = {3.0, 2.0, 2.0};  // marks are whole seconds
    const char* names[] = {"a", "b", "c"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(h.jobs().Text(row, JobColumn::Status), QStringLiteral("Finish")) << row;
        const QString mp4 = h.out.filePath(QLatin1String(names[row]) + QStringLiteral(".mp4"));
        const QJsonObject info = Probe(mp4);
        ASSERT_FALSE(info.isEmpty()) << mp4.toStdString();
        EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), expected[row], 0.1) << row;
        bool video = false;
        bool audio = false;
        for (const QJsonValue& stream : info["streams"].toArray()) {
            const QJsonObject s = stream.toObject();
            if (s["codec_type"].toString() == QStringLiteral("video")) {
                video = true;
                // Every output is MPEG-4 video at 320x240, though the inputs are 320x180.
                EXPECT_EQ(s["codec_name"].toString(), QStringLiteral("mpeg4"));
                EXPECT_EQ(s["width"].toInt(), 320);
                EXPECT_EQ(s["height"].toInt(), 240);
            } else if (s["codec_type"].toString() == QStringLiteral("audio")) {
                audio = true;
                // Each output must have an audio stream in AAC, even c, whose source has no sound.
                EXPECT_EQ(s["codec_name"].toString(), QStringLiteral("aac"));
            }
        }
        EXPECT_TRUE(video && audio) << row;
        EXPECT_TRUE(DecodesCleanly(mp4)) << row;

        QFile thm(h.out.filePath(QLatin1String(names[row]) + QStringLiteral(".THM")));
        ASSERT_TRUE(thm.open(QIODevice::ReadOnly)) << row;
        const QByteArray jpeg = thm.readAll();
        // The thumbnail starts with the JPEG start-of-image marker and stays under 16 KiB.
        EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
        EXPECT_LT(jpeg.size(), 16 * 1024);
    }
    // No .part file is left behind, hidden ones included.
    EXPECT_TRUE(QDir(h.out.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(EndToEnd, ADeletedSourceFailsAndTheOthersConvert)
{
    RealHarness h;
    MakeClip(h.Media("a.mp4"), 2.5);
    MakeClip(h.Media("gone.mp4"), 2.5);
    MakeClip(h.Media("c.mp4"), 2.5);
    h.prompter.files = QStringList{h.Media("a.mp4"), h.Media("gone.mp4"), h.Media("c.mp4")};
    h.window->DoAddFiles();
    ASSERT_EQ(h.jobs().RowCount(), 3);
    // The source is removed after its row was added, so the row is there but its input is missing
    // at conversion time.
    QFile::remove(h.Media("gone.mp4"));
    h.window->DoConvert();
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Status), QStringLiteral("Finish"));
    EXPECT_EQ(h.jobs().Text(1, JobColumn::Status), QStringLiteral("Failed"));
    EXPECT_EQ(h.jobs().Text(2, JobColumn::Status), QStringLiteral("Finish"));
    // Hidden files are listed as well, so the failed row leaves nothing behind, not even a hidden
    // file.
    EXPECT_EQ(QDir(h.out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"a.THM", "a.mp4", "c.THM", "c.mp4"}));
}

TEST(EndToEnd, StopMidRowLeavesNoFileOfThatRow)
{
    RealHarness h;
    MakeClip(h.Media("long.mp4"), 20.0);
    h.prompter.files = QStringList{h.Media("long.mp4")};
    h.window->DoAddFiles();
    ASSERT_EQ(h.jobs().RowCount(), 1);
    // The first processing report stops the batch; the Converting check keeps later reports from
    // sending a second stop.
    QObject::connect(&h.engine, &VideoEngine::OnProcessing, h.window.get(), [&](double, double) {
        if (h.window->State().Converting)
            h.window->DoStopConvert();
    });
    h.window->DoConvert();
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Status), QStringLiteral("Stopped"));
    // Nothing late arrives, and nothing is left behind.
    h.WaitFor([] { return false; }, 700);
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Status), QStringLiteral("Stopped"));
    EXPECT_TRUE(QDir(h.out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(EndToEnd, ReadOnlyOutputFolderGivesTheMessageAndNoBatch)
{
    // The superuser writes into read-only folders, so the test would prove nothing there.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    RealHarness h;
    MakeClip(h.Media("a.mp4"), 2.5);
    h.prompter.files = QStringList{h.Media("a.mp4")};
    h.window->DoAddFiles();
    // The folder is read and enter only; write is restored before the checks so the temporary
    // folder can still be removed.
    QFile::setPermissions(h.out.path(), QFile::ReadOwner | QFile::ExeOwner);
    h.window->DoConvert();
    QFile::setPermissions(h.out.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(h.prompter.messages, QStringList(QStringLiteral("Can't create this directory.")));
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Status), QStringLiteral("unconverted"));
}

TEST(EndToEnd, PreviewMovesTheBarPausesAndStops)
{
    RealHarness h;
    MakeClip(h.Media("p.mp4"), 6.0);
    h.prompter.files = QStringList{h.Media("p.mp4")};
    h.window->DoAddFiles();
    ASSERT_EQ(h.jobs().RowCount(), 1);
    int frames = 0;
    QObject::connect(&h.engine, &VideoEngine::OnPreviewFrame, h.window.get(), [&](const QImage&) { ++frames; });

    h.window->DoPlay();
    ASSERT_TRUE(h.window->State().Previewing);
    // Playback reports must move the bar off 0 within 3 s, and frames must have arrived.
    EXPECT_TRUE(h.WaitFor([&] { return h.Bar() > 0; }, 3000)) << "playback reports move the bar";
    EXPECT_GT(frames, 0);

    h.window->DoPause();
    // A short pause first so reports already on their way land before the position is read.
    h.WaitFor([] { return false; }, 300);
    const int pausedAt = h.Bar();
    h.WaitFor([] { return false; }, 1200);
    EXPECT_EQ(h.Bar(), pausedAt) << "a paused preview does not move";
    h.window->DoPause();
    EXPECT_TRUE(h.WaitFor([&] { return h.Bar() > pausedAt; }, 3000)) << "resumed";

    h.window->DoStopPlay();
    // Stopping puts the bar back at 0, and 500 ms later neither the bar nor the frame count has
    // changed.
    EXPECT_EQ(h.Bar(), 0);
    const int framesAtStop = frames;
    h.WaitFor([] { return false; }, 500);
    EXPECT_EQ(h.Bar(), 0);
    EXPECT_EQ(frames, framesAtStop);
}

TEST(EndToEnd, MarksFromTheBarTrimTheOutput)
{
    RealHarness h;
    MakeClip(h.Media("five.mp4"), 5.0);
    h.prompter.files = QStringList{h.Media("five.mp4")};
    h.window->DoAddFiles();
    ASSERT_EQ(h.jobs().Entry(0).LengthSec, 5);
    // On this 5 s clip, positions 2000 and 6000 set the marks at seconds 1 and 3, as the span text
    // shows.
    h.SetBar(2000);
    h.window->DoMarkBegin();
    h.SetBar(6000);
    h.window->DoMarkEnd();
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Span), QStringLiteral("00:00:01 - 00:00:03"));
    h.window->DoConvert();
    EXPECT_EQ(h.jobs().Text(0, JobColumn::Status), QStringLiteral("Finish"));
    const QJsonObject info = Probe(h.Out("five.mp4"));
    // The tolerance is one frame at 29.97 fps plus 0.03 s.
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 2.0, 1.0 / 29.97 + 0.03);
}

TEST(EndToEnd, ListTextsReadWholeAtTheirColumnWidths)
{
    RealHarness h;
    const QString name = QStringLiteral("A holiday by the lake with the whole family, part two");
    // 86399 seconds is one second short of a day, the widest span text.
    h.jobs().AddRow(QStringLiteral("/videos/") + name + QStringLiteral(".mp4"), name, 86399.0);
    h.jobs().AddRow(QStringLiteral("/videos/b.mp4"), QStringLiteral("b"), 2.0);
    // 99.99% is the widest status text.
    h.jobs().SetText(1, JobColumn::Status, QStringLiteral("99.99%"));
    QCoreApplication::processEvents();
    ASSERT_EQ(h.jobs().Text(0, JobColumn::Span), QStringLiteral("00:00:00 - 23:59:59"));

    // Widths the window gives the columns; each text, header included, fits.
    QTreeWidget* list = h.window->LV();
    // Widths of columns 0 to 3; the loop checks columns 1 to 3, and column 0 is checked only
    // through its tool tip.
    const int widths[] = {105, 112, 58, 70};
    QHeaderView* header = list->header();
    QFont bold = header->font();
    bold.setBold(true);
    for (int column = 1; column < 4; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(list->columnWidth(column), widths[column]);
        // The header's hint measures its caption in bold, as for a
        // highlighted section (this list has none): its margins, and the
        // caption in the face it is drawn in.
        const QString caption = list->headerItem()->text(column);
        // The margins are the section's hint minus its caption measured in bold; added to the
        // regular-font width of the caption, they give the space the header really needs.
        const int margins = header->sectionSizeHint(column) - QFontMetrics(bold).horizontalAdvance(caption);
        EXPECT_LE(margins + QFontMetrics(header->font()).horizontalAdvance(caption), widths[column]);
        // sizeHintForColumn is protected in QTreeView, so it is called through the public
        // QAbstractItemView declaration.
        EXPECT_LE(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column), widths[column]);
    }
    // A name cut by its column reads whole in the tool tip.
    EXPECT_GT(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(0), widths[0]);
    EXPECT_EQ(list->topLevelItem(0)->toolTip(0), name);
}

}  // namespace
}  // namespace tevarro::testing
