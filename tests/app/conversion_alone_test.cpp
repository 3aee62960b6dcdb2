// The conversion library on its own: the batch with the scripted engine, a
// stand-in completion hint and plain values for the folder and the preset.
#include "convert/completion_hint.h"
#include "convert/conversion.h"
#include "convert/progress.h"
#include "floor_rig.h"
#include "preview/preview.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

namespace tevarro::testing {
namespace {

// Counts calls instead of showing anything, so tests can check how often the hint opened and
// closed.
class CountingHint : public CompletionHint {
public:
    int shows = 0;
    int closes = 0;
    void ShowModal() override { ++shows; }
    void CloseHint() override { ++closes; }
};

// Members are initialised in the order they are declared. out must come before folderText, and
// preview and progress before conversion.
struct BatchRig : FloorRig {
    QTemporaryDir out;
    QString folderText = out.path();
    int preset = 7;
    CountingHint hint;
    Preview preview{state, jobs, engine, skin, surface};
    Progress progress{state, jobs, skin, hint, [] {}};
    std::optional<player::Player> player;  // the destination beside the folder
    // The BatchInputs lambdas read folderText, preset and player each time they are called, so a
    // test can change these values during a batch.
    Conversion conversion{state, jobs, engine, preview, progress, prompter, hint,
                          BatchInputs{[this] { return folderText; }, [this] { return preset; },
                                      [this] { return player; }}};
    std::optional<BatchSummary> ended;

    BatchRig()
    {
        // These connections carry the scripted engine's completion and progress reports to the
        // batch and its progress display.
        QObject::connect(&engine, &VideoEngine::OnComplete, [this] { conversion.VideoEdit1Complete(); });
        QObject::connect(&engine, &VideoEngine::OnProcessing,
                         [this](double pos, double length) { progress.VideoEdit1Processing(pos, length); });
        // ended stays empty unless a batch reaches its end.
        conversion.SetObservers({}, [this](const BatchSummary& summary) { ended = summary; });
    }
    QStringList OutputFiles() const { return QDir(out.path()).entryList(QDir::Files, QDir::Name); }
};

TEST(ConversionAlone, ReadsTheFolderOnceAndThePresetForEachRow)
{
    BatchRig r;
    QTemporaryDir other;
    r.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    r.surface.show();
    r.engine.onStartEncode = [&](int index) {
        if (index == 0) {
            // Both values change during the first encode. The expectations show that the second
            // row uses preset 2 but keeps the folder read at the start.
            r.preset = 2;
            r.folderText = other.path();
        }
    };
    r.conversion.DoConvert();
    // The results are checked right after DoConvert, so the whole batch has ended by the time it
    // returns.
    EXPECT_EQ(r.engine.CallsStartingWith(QStringLiteral("iPodProfile")),
              QStringList({QStringLiteral("iPodProfile=7"), QStringLiteral("iPodProfile=2")}));
    EXPECT_EQ(r.OutputFiles(), QStringList({"a.THM", "a.mp4", "b.THM", "b.mp4"}));
    EXPECT_TRUE(QDir(other.path()).isEmpty());
    // The surface was shown before the batch and is hidden afterwards.
    EXPECT_TRUE(r.surface.isHidden());
    // The hint is shown once per batch and closed by every row's end.
    EXPECT_EQ(r.hint.shows, 1);
    EXPECT_EQ(r.hint.closes, 2);
    EXPECT_EQ(r.jobs.Text(1, JobColumn::Status), QStringLiteral("Finish"));
}

TEST(ConversionAlone, TheSummaryCountsEveryRowOnce)
{
    using Plan = ScriptedVideoEngine::Plan;
    struct Case {
        const char* what;
        int failAt;  // the encode that fails, or -1
        int stopAt;  // the encode a stop ends, or -1
        int finished, failed, stopped, notConverted;
        QStringList statuses;
    };
    const Case cases[] = {
        {"all finish", -1, -1, 3, 0, 0, 0, {"Finish", "Finish", "Finish"}},
        {"one fails", 1, -1, 2, 1, 0, 0, {"Finish", "Failed", "Finish"}},
        {"stopped in the first of three", -1, 0, 0, 0, 1, 2, {"Stopped", "unconverted", "unconverted"}},
        {"stopped in the last", -1, 2, 2, 0, 1, 0, {"Finish", "Finish", "Stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRig r;
        r.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}, {"/src/c.avi", 10}});
        r.engine.onStartEncode = [&](int index) {
            // Hang keeps the encode running, so the stop lands while that row is still converting.
            r.engine.plan = index == c.failAt ? Plan::Fail : index == c.stopAt ? Plan::Hang : Plan::Succeed;
            if (index == c.stopAt)
                QTimer::singleShot(0, [&] { r.conversion.DoStopConvert(); });
        };
        r.conversion.DoConvert();
        ASSERT_TRUE(r.ended.has_value());
        EXPECT_EQ(r.ended->finished, c.finished);
        EXPECT_EQ(r.ended->failed, c.failed);
        EXPECT_EQ(r.ended->stopped, c.stopped);
        EXPECT_EQ(r.ended->notConverted, c.notConverted);
        QStringList statuses;
        for (int row = 0; row < 3; ++row)
            statuses << r.jobs.Text(row, JobColumn::Status);
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(ConversionAlone, AFolderThatCannotBeWrittenStartsNoBatch)
{
    BatchRig r;
    r.AddRows({{"/src/a.avi", 10}});
    // "/proc/self" is a folder in which nobody, root included, can create a file.
    r.folderText = QStringLiteral("/proc/self");
    r.conversion.DoConvert();
    // This is the text of kCantCreateFolder. No encode starts and Converting stays false.
    EXPECT_EQ(r.prompter.messages, QStringList(QStringLiteral("Can't create this directory.")));
    EXPECT_EQ(r.engine.encodesStarted, 0);
    EXPECT_FALSE(r.ended.has_value());
    EXPECT_FALSE(r.state.Converting);
}

// A small real MP4 (MPEG-4 Visual), made by the ffmpeg program in `dir`.
QString SmallMp4(const QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("made.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=30000/1001:duration=1", "-c:v", "mpeg4",
                                            "-f", "mp4", file});
    // The test needs the ffmpeg program; without it, or after a minute, the file name is empty and
    // the assertion below fails.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return file;
}

// Every file under `root`, relative to it, sorted.
QStringList FilesUnder(const QString& root)
{
    QStringList files;
    // Hidden files are included, so a leftover work file from a copy would show up in the list.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

TEST(ConversionAlone, PutsEachFinishedRowOnThePlayerAndFinishesItOnlyThen)
{
    QTemporaryDir media;
    const QString mp4 = SmallMp4(media);
    ASSERT_FALSE(mp4.isEmpty());
    struct Case {
        const char* what;
        bool stickThere;  // false: the stick was pulled after it was chosen
        QStringList statuses;
        QStringList onStick;
    };
    const Case cases[] = {
        {"a PSP stick", true, {"Finish", "Finish"},
         {"MP_ROOT/100MNV01/M4V10001.MP4", "MP_ROOT/100MNV01/M4V10001.THM",
          "MP_ROOT/100MNV01/M4V10002.MP4", "MP_ROOT/100MNV01/M4V10002.THM"}},
        {"a stick pulled out", false, {"Failed", "Failed"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRig r;
        QTemporaryDir stick;
        // With a PSP folder under it, the stick's root is one that PlayerAt is expected to accept.
        QDir().mkpath(stick.filePath(QStringLiteral("PSP")));
        r.player = player::PlayerAt(stick.path());
        ASSERT_TRUE(r.player.has_value());
        if (!c.stickThere)
            r.player->root = stick.filePath(QStringLiteral("gone"));
        r.engine.outputFrom = mp4;
        r.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
        // The status column while the batch runs: the copy shows as it goes.
        QStringList shown;
        // Both status cells are recorded on every model change, so the short-lived "Copy 00.00%"
        // is caught.
        QObject::connect(r.view.model(), &QAbstractItemModel::dataChanged, [&] {
            shown << r.jobs.Text(0, JobColumn::Status) << r.jobs.Text(1, JobColumn::Status);
        });
        r.conversion.DoConvert();

        QStringList statuses;
        for (int row = 0; row < 2; ++row)
            statuses << r.jobs.Text(row, JobColumn::Status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_TRUE(shown.contains(QStringLiteral("Copy 00.00%")));
        // The output folder keeps its files however the copy went.
        EXPECT_EQ(r.OutputFiles(), QStringList({"a.THM", "a.mp4", "b.THM", "b.mp4"}));
        if (c.stickThere) {
            // Each finished row gets its own numbered MP4 and THM pair in the same folder.
            EXPECT_EQ(FilesUnder(stick.path()), c.onStick);
        } else {
            const QString why = r.view.topLevelItem(0)->toolTip(static_cast<int>(JobColumn::Status));
            EXPECT_TRUE(why.startsWith(QStringLiteral("not put on the player: "))) << why.toStdString();
            // The tooltip gives the reason and ends with where the converted video stayed.
            EXPECT_TRUE(why.endsWith(QStringLiteral("the video is kept at %1/a.mp4").arg(r.out.path())))
                << why.toStdString();
        }
    }
}

}  // namespace
}  // namespace tevarro::testing
