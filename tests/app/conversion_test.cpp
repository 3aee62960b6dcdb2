// The batch conversion, the progress display and the completion hint, with the
// scripted engine writing small files into a temporary output folder.
#include "shell/output_folder.h"
#include "convert/conversion.h"
#include "convert/progress.h"
#include "harness.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tevarro::testing {
namespace {

// Counts how often a widget is shown.
class ShowCounter : public QObject {
public:
    // Number of Show events seen on the watched widget; it only grows, so a test compares it with
    // the running total of hint appearances.
    int shows = 0;
    // Only counts: returning false lets every event, Show included, go on to the widget unchanged.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// Each test builds its own Batch: a Harness whose output field points at a fresh temporary folder,
// with a counter watching the hint dialog's show events.
struct Batch : Harness {
    QTemporaryDir out;
    ShowCounter hintShows;

    Batch()
    {
        // The field is set before any DoConvert so each batch in the fixture writes into the
        // temporary folder rather than a folder taken from the settings.
        window->ed_output()->setText(out.path());
        // The filter is installed once, so hintShows keeps counting across every batch the same
        // fixture runs and is never reset.
        fm_hint->installEventFilter(&hintShows);
    }
    QString Out(const char* name) const { return out.filePath(QLatin1String(name)); }
    // Creates or truncates the file and writes the three bytes "old", so a later read can tell a
    // file that already existed from one the engine wrote.
    void Touch(const char* name) const
    {
        QFile file(Out(name));
        file.open(QIODevice::WriteOnly);
        file.write("old");
    }
    // File names only, sorted case-sensitively by name, which is why "one.THM" is listed before
    // "one.mp4" in the expectations.
    QStringList OutputFiles() const
    {
        return QDir(out.path()).entryList(QDir::Files, QDir::Name);
    }
};

TEST(Convert, EveryRowBecomesAnMp4AndAThm)
{
    Batch b;
    b.AddRows({{"/src/one.avi", 10}, {"/src/two.avi", 20}, {"/src/three.avi", 30}});
    b.jobs().Entry(1).BeginSec = 3;
    b.jobs().Entry(1).EndSec = 7;
    // The combo index is passed through as the profile value, so index 9 appears below as
    // iPodProfile=9.
    b.window->cb_format()->setCurrentIndex(9);
    b.window->DoConvert();

    EXPECT_FALSE(b.state().Converting);
    EXPECT_FALSE(b.state().EngineBusy);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(b.Cell(row, JobColumn::Status), QStringLiteral("Finish"));
    EXPECT_EQ(b.OutputFiles(), QStringList({"one.THM", "one.mp4", "three.THM", "three.mp4", "two.THM", "two.mp4"}));
    // A batch start stores the folder with a trailing slash added to the temporary path.
    EXPECT_EQ(b.state().OutputFolder, b.out.path() + QLatin1Char('/'));

    const QString dir = b.out.path() + QLatin1Char('/');
    // Finds the trimmed row's video clip call in the engine's call log; the row's whole sequence
    // is the nine calls starting five before it.
    const int second = static_cast<int>(b.engine.calls.indexOf(QStringLiteral("AddVideoClip(/src/two.avi,3,7,0)")));
    // At least five calls must come first so the window taken by mid below starts exactly at the
    // row's first setting.
    ASSERT_GE(second, 5);
    // Per row: the encoder settings, clearing the clips, video and audio for the 3..7 span, the
    // thumbnail saved beside the output, then the encode to the mp4 of the same stem.
    EXPECT_EQ(b.engine.calls.mid(second - 5, 9),
              QStringList({QStringLiteral("OutputType=3"), QStringLiteral("iPodProfile=9"),
                           QStringLiteral("VideoSampleSize=24"), QStringLiteral("UseOverlay=0"),
                           QStringLiteral("ClearClips"), QStringLiteral("AddVideoClip(/src/two.avi,3,7,0)"),
                           QStringLiteral("AddAudioClip(/src/two.avi,3,7)"),
                           QStringLiteral("SaveFrameImage(/src/two.avi,0,%1two.THM,160,120,1)").arg(dir),
                           QStringLiteral("StartEncode(%1two.mp4)").arg(dir)}));

    // The hint came once, for the first row to reach its end.
    EXPECT_EQ(b.hintShows.shows, 1);
    // After the batch the hint is closed and its timer is stopped, not merely hidden.
    EXPECT_FALSE(b.fm_hint->isVisible());
    EXPECT_FALSE(b.fm_hint->Timer1().isActive());
    // The progress display is empty after the batch.
    EXPECT_EQ(b.object("pb").rect_.Right, b.object("pb").rect_.Left);
    EXPECT_FALSE(b.object("pbpos").visible_);
}

TEST(Convert, FlagsAndStatusTextsThroughABatch)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    QStringList statuses;
    // itemChanged fires for every edit of any cell; only column 3 of row 0 is kept, and a text
    // equal to the last one recorded is dropped, so repeated identical updates count once.
    QObject::connect(b.window->LV(), &QTreeWidget::itemChanged, [&](QTreeWidgetItem* item, int column) {
        const bool changed = statuses.isEmpty() || statuses.last() != item->text(3);
        if (column == 3 && b.window->LV()->indexOfTopLevelItem(item) == 0 && changed)
            statuses << item->text(3);
    });
    std::vector<std::pair<bool, bool>> flagsWhileWaiting;
    // Runs once per row. The zero-delay timer samples the flags after the encode has started,
    // while the batch waits for the engine inside the event loop.
    b.engine.onStartEncode = [&](int) {
        QTimer::singleShot(0, [&] { flagsWhileWaiting.emplace_back(b.state().Converting, b.state().EngineBusy); });
    };
    b.window->DoConvert();
    // Two rows give two samples, and both flags were set while each row was waiting.
    EXPECT_EQ(flagsWhileWaiting, (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}}));
    // Half way, then 99.99% once the hint has closed, then done.
    EXPECT_EQ(statuses, QStringList({"50.00%", "99.99%", "Finish"}));
    EXPECT_EQ(b.Cell(1, JobColumn::Status), QStringLiteral("Finish"));

    // A new batch shows the hint again, once.
    b.window->DoConvert();
    // The counter is not reset, so 2 means the second batch showed the hint exactly once more.
    EXPECT_EQ(b.hintShows.shows, 2);
}

TEST(Convert, PresetIsReadAfreshForEachRow)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    // The combo changes only after the first row's settings were sent, so row 0 logs the default 4
    // and row 1 logs the new 2.
    b.engine.onStartEncode = [&](int index) {
        if (index == 0)
            b.window->cb_format()->setCurrentIndex(2);
    };
    b.window->DoConvert();
    EXPECT_EQ(b.engine.CallsStartingWith(QStringLiteral("iPodProfile")),
              QStringList({QStringLiteral("iPodProfile=4"), QStringLiteral("iPodProfile=2")}));
}

TEST(Convert, StopDuringARowStopsThereAndRemovesItsFiles)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}, {"/src/c.avi", 10}});
    b.engine.onStartEncode = [&](int index) {
        if (index == 1) {
            // Under Hang the engine never ends the row by itself, so the batch waits until the
            // stop fires 10 ms later; the window as context ties the timer to it.
            b.engine.plan = ScriptedVideoEngine::Plan::Hang;
            QTimer::singleShot(10, b.window.get(), [&] { b.window->DoStopConvert(); });
        }
    };
    b.window->DoConvert();

    EXPECT_EQ(b.Cell(0, JobColumn::Status), QStringLiteral("Finish"));
    EXPECT_EQ(b.Cell(1, JobColumn::Status), QStringLiteral("Stopped"));
    // The batch ends at the stopped row: the third row is never started.
    EXPECT_EQ(b.Cell(2, JobColumn::Status), QStringLiteral("unconverted"));
    EXPECT_FALSE(b.state().Converting);
    EXPECT_FALSE(b.state().EngineBusy);
    // Only two encodes began, a and b.
    EXPECT_EQ(b.engine.encodesStarted, 2);
    EXPECT_TRUE(b.engine.calls.contains(QStringLiteral("StopEncode")));
    // The finished row keeps its files; the stopped row's outputs are removed.
    EXPECT_EQ(b.OutputFiles(), QStringList({"a.THM", "a.mp4"}));
    EXPECT_EQ(b.object("pb").rect_.Right, b.object("pb").rect_.Left);
}

TEST(Convert, AFailedRowReadsFailedAndLeavesNoFiles)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    b.engine.onStartEncode = [&](int index) {
        // The plan is chosen at each encode start, so row 0 fails and row 1 succeeds.
        b.engine.plan = index == 0 ? ScriptedVideoEngine::Plan::Fail : ScriptedVideoEngine::Plan::Succeed;
    };
    b.window->DoConvert();
    EXPECT_EQ(b.Cell(0, JobColumn::Status), QStringLiteral("Failed"));
    // The engine's failure text is put in the status cell's tool tip.
    EXPECT_EQ(b.window->LV()->topLevelItem(0)->toolTip(3), QStringLiteral("scripted failure"));
    EXPECT_EQ(b.Cell(1, JobColumn::Status), QStringLiteral("Finish"));
    EXPECT_EQ(b.OutputFiles(), QStringList({"b.THM", "b.mp4"}));
}

TEST(Convert, NamesNeverOverwrite)
{
    {   // clip exists: clip_1; a gap before clip_2 is used.
        Batch b;
        // clip.mp4 and clip_2.mp4 exist, clip_1 is free: the first free suffix is taken even with
        // a taken name after it.
        b.Touch("clip.mp4");
        b.Touch("clip_2.mp4");
        b.AddRows({{"/src/clip.avi", 10}});
        b.window->DoConvert();
        EXPECT_TRUE(QFileInfo::exists(b.Out("clip_1.mp4")));
        EXPECT_TRUE(QFileInfo::exists(b.Out("clip_1.THM")));
    }
    {   // A thumbnail of that name (a camera's own) keeps the name taken.
        Batch b;
        // Only a THM of that stem exists, yet the stem counts as taken, so both outputs become
        // clip_1 and the existing file keeps its "old" bytes.
        b.Touch("clip.THM");
        b.AddRows({{"/src/clip.avi", 10}});
        b.window->DoConvert();
        EXPECT_EQ(b.OutputFiles(), QStringList({"clip.THM", "clip_1.THM", "clip_1.mp4"}));
        QFile camera(b.Out("clip.THM"));
        camera.open(QIODevice::ReadOnly);
        EXPECT_EQ(camera.readAll(), QByteArray("old"));
    }
    {   // Two rows with one caption, and the same list twice.
        Batch b;
        // Both rows have the caption "clip": the first batch writes clip and clip_1, the second
        // clip_2 and clip_3, giving eight files.
        b.AddRows({{"/src/clip.avi", 10}, {"/other/clip.mov", 10}});
        b.window->DoConvert();
        b.window->DoConvert();
        EXPECT_EQ(b.OutputFiles(), QStringList({"clip.THM", "clip.mp4", "clip_1.THM", "clip_1.mp4", "clip_2.THM",
                                                "clip_2.mp4", "clip_3.THM", "clip_3.mp4"}));
    }
    {   // All hundred and one names taken: the row is not converted.
        Batch b;
        // clip.mp4 plus clip_1 to clip_100 makes 101 taken names, so row 0 fails without an encode
        // while the next row still converts.
        b.Touch("clip.mp4");
        for (int n = 1; n <= 100; ++n)
            b.Touch(QStringLiteral("clip_%1.mp4").arg(n).toLatin1().constData());
        b.AddRows({{"/src/clip.avi", 10}, {"/src/next.avi", 10}});
        b.window->DoConvert();
        EXPECT_EQ(b.Cell(0, JobColumn::Status), QStringLiteral("Failed"));
        EXPECT_EQ(b.Cell(1, JobColumn::Status), QStringLiteral("Finish"));
        // The one encode is next.avi's.
        EXPECT_EQ(b.engine.encodesStarted, 1);
        QFile last(b.Out("clip_100.mp4"));
        last.open(QIODevice::ReadOnly);
        // The last taken name is not overwritten, and no thumbnail is written next to it.
        EXPECT_EQ(last.readAll(), QByteArray("old"));
        EXPECT_FALSE(QFileInfo::exists(b.Out("clip_100.THM")));
    }
}

TEST(Convert, DoesNothingWhenEmptyOrAlreadyRunningAndStopsAPreviewFirst)
{
    Batch b;
    // A folder that does not exist, with no rows: the batch does not start, the folder is not
    // created and the engine gets no call at all.
    const QString missing = b.Out("new");
    b.window->ed_output()->setText(missing);
    b.window->DoConvert();
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(b.engine.calls.isEmpty());

    b.window->ed_output()->setText(b.out.path());
    b.AddRows({{"/src/a.avi", 10}});
    // Forcing Converting stands for a batch already running: DoConvert starts no encode. It is
    // cleared again so the last part can convert.
    b.state().Converting = true;
    b.engine.calls.clear();
    b.window->DoConvert();
    EXPECT_TRUE(b.engine.CallsStartingWith(QStringLiteral("StartEncode")).isEmpty());
    b.state().Converting = false;

    // With a preview running, DoConvert first stops it (PreviewStop is the first call after
    // clearing the log), hides the preview widget, then converts.
    b.window->DoPlay();
    b.engine.calls.clear();
    b.window->DoConvert();
    EXPECT_EQ(b.engine.calls.first(), QStringLiteral("PreviewStop"));
    EXPECT_FALSE(b.state().Previewing);
    EXPECT_FALSE(b.window->VideoEdit1()->isVisible());
    EXPECT_EQ(b.Cell(0, JobColumn::Status), QStringLiteral("Finish"));
}

TEST(Convert, CreatesAMissingFolderOneLevelDeepOrRefusesToStart)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}});
    b.Touch("afile");
    // "/proc/self" is a folder in which nobody, root included, can create a file.
    const QString cases[] = {QString(), b.Out("x/y"), b.Out("afile"), QStringLiteral("/proc/self")};
    for (const QString& folder : cases) {
        b.window->ed_output()->setText(folder);
        b.window->DoConvert();
        EXPECT_FALSE(b.state().Converting);
        EXPECT_TRUE(b.engine.CallsStartingWith(QStringLiteral("StartEncode")).isEmpty()) << folder.toStdString();
    }
    // Each refusal gives the same message once, four in all.
    EXPECT_EQ(b.prompter.messages, QStringList(4, QStringLiteral("Can't create this directory.")));

    // A missing folder one level deep is created and the row is written into it.
    b.window->ed_output()->setText(b.Out("made"));
    b.window->DoConvert();
    EXPECT_TRUE(QFileInfo::exists(b.Out("made/a.mp4")));
}

TEST(Convert, AFolderConfirmedDuringTheBatchAppliesToTheNextOne)
{
    Batch b;
    QTemporaryDir other;
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    b.engine.onStartEncode = [&](int index) {
        if (index == 0) {
            b.window->ed_output()->setText(other.path());
            // The new folder is confirmed with Return while row 0 encodes; row 1 still goes to the
            // folder the batch started with.
            b.window->ed_outputKeyUp(Qt::Key_Return);
        }
    };
    b.window->DoConvert();
    EXPECT_EQ(b.OutputFiles(), QStringList({"a.THM", "a.mp4", "b.THM", "b.mp4"}));
    // The confirmed folder is stored as typed, with no trailing slash, ready for the next batch.
    EXPECT_EQ(b.state().OutputFolder, other.path());
}

TEST(Convert, ClosingTheWindowStopsTheBatchAndSavesSettings)
{
    Batch b;
    // Another program has the focus, so an ending batch would be announced.
    QWidget elsewhere;
    // Another window takes activation; the ASSERT makes sure it did before the batch, or the empty
    // notification list below would prove nothing.
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    b.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}});
    b.engine.plan = ScriptedVideoEngine::Plan::Hang;
    // The engine hangs and the window closes 10 ms after the first encode starts, in the middle of
    // row 0.
    b.engine.onStartEncode = [&](int) { QTimer::singleShot(10, b.window.get(), [&] { b.window->close(); }); };
    b.window->DoConvert();
    EXPECT_EQ(b.Cell(0, JobColumn::Status), QStringLiteral("Stopped"));
    EXPECT_EQ(b.Cell(1, JobColumn::Status), QStringLiteral("unconverted"));
    // The stopped row's files are removed and row 1 never ran, so the folder is empty.
    EXPECT_TRUE(b.OutputFiles().isEmpty());
    // Closing writes the settings file.
    EXPECT_TRUE(QFileInfo::exists(b.SettingsPath()));
    // The program is quitting: no "conversion ended" comes up.
    EXPECT_TRUE(b.prompter.notifications.isEmpty()) << b.prompter.notifications.join('\n').toStdString();
}

TEST(StopConvert, IgnoredDuringPreviewResetsWhenIdle)
{
    Batch b;
    b.AddRows({{"/src/a.avi", 10}});
    b.window->DoPlay();
    // During a preview the stop request is ignored: no StopEncode reaches the engine.
    b.window->DoStopConvert();
    EXPECT_FALSE(b.engine.calls.contains(QStringLiteral("StopEncode")));
    b.window->DoStopPlay();
    // With the engine marked busy but no batch, a stop still sends StopEncode and clears both
    // flags.
    b.state().EngineBusy = true;
    b.window->DoStopConvert();
    EXPECT_TRUE(b.engine.calls.contains(QStringLiteral("StopEncode")));
    EXPECT_FALSE(b.state().EngineBusy || b.state().Converting);
}

TEST(ShowProgress, BarWidthAndPercentage)
{
    struct Case {
        int n;
        bool converting;
        int width;
        const char* text;
        bool visible;
    };
    // n is in hundredths of a percent. The widths agree with rounding n/10000 of 351 pixels: 5000
    // gives 175.5, shown as 176; 99 gives 3.47, shown as 3; 12000 is held at 351. The label
    // appears only from 1%, and with no batch everything reads empty.
    const Case cases[] = {
        {0, true, 0, "0%", false},        {99, true, 3, "0%", false},    {100, true, 4, "1%", true},
        {5000, true, 176, "50%", true},   {12000, true, 351, "100%", true}, {5000, false, 0, "0%", false},
    };
    Harness h;
    for (const Case& c : cases) {
        h.state().Converting = c.converting;
        h.window->ProgressDisplay().ShowProgress(c.n);
        const SkinRect rect = h.object("pb").rect_;
        EXPECT_EQ(rect.Right - rect.Left, c.width) << c.n;
        // Only the right edge moves; the left stays at 24 in every case.
        EXPECT_EQ(rect.Left, 24);
        EXPECT_EQ(h.Label("pbpos"), QLatin1String(c.text)) << c.n;
        EXPECT_EQ(h.object("pbpos").visible_, c.visible) << c.n;
    }
}

TEST(Processing, ReportDrawsBarPercentageAndStatus)
{
    Harness h;
    h.AddRows({{"/src/a.avi", 100}});
    h.state().Converting = true;
    h.state().ConvertRow = 0;
    // 12.5 of 100 seconds is stored as 1250, which gives a 44-pixel bar, a "12%" label and a
    // two-decimal "12.50%" in the row's status.
    h.window->ProgressDisplay().VideoEdit1Processing(12.5, 100);
    EXPECT_EQ(h.state().BarPos, 1250);
    EXPECT_EQ(h.object("pb").rect_.Right - h.object("pb").rect_.Left, 44);
    EXPECT_EQ(h.Label("pbpos"), QStringLiteral("12%"));
    EXPECT_EQ(h.Cell(0, JobColumn::Status), QStringLiteral("12.50%"));

    // A zero or negative length is ignored: the position and the status keep their old values.
    for (double duration : {0.0, -1.0}) {  // no length: ignored
        h.window->ProgressDisplay().VideoEdit1Processing(50, duration);
        EXPECT_EQ(h.state().BarPos, 1250);
        EXPECT_EQ(h.Cell(0, JobColumn::Status), QStringLiteral("12.50%"));
    }

    // Once the hint was shown in this batch, a full report changes no status.
    h.state().HintShown = true;
    h.window->ProgressDisplay().VideoEdit1Processing(100, 100);
    // A full report is held at 9999, one short of 10000, while the label reads 100%.
    EXPECT_EQ(h.state().BarPos, 9999);
    EXPECT_EQ(h.Cell(0, JobColumn::Status), QStringLiteral("12.50%"));
    EXPECT_EQ(h.Label("pbpos"), QStringLiteral("100%"));
}

TEST(Processing, StatusTextHasTwoDecimals)
{
    // The value is in hundredths and the integer part is padded to two digits, so 5 reads "00.05%"
    // and 0 reads "00.00%".
    const std::pair<int, const char*> cases[] = {{1234, "12.34%"}, {5, "00.05%"}, {9999, "99.99%"}, {0, "00.00%"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(StatusPercentText(value), QLatin1String(text));
}

TEST(Hint, DotsGrowEveryTickAndWrapAfterThirteen)
{
    Harness h;
    h.window->BindHintSkin();
    h.fm_hint->show();
    EXPECT_EQ(h.fm_hint->windowTitle(), QStringLiteral("Hint"));
    // Showing the hint starts a 3000 ms timer.
    EXPECT_EQ(h.fm_hint->Timer1().interval(), 3000);
    EXPECT_TRUE(h.fm_hint->Timer1().isActive());
    EXPECT_FALSE(h.object("Sregister").visible_);
    EXPECT_TRUE(h.object("Shint").visible_);
    EXPECT_EQ(h.Label("Shint"), QString());  // nothing before the first tick

    const QString base = QStringLiteral("Processing the output file. please wait");
    // Each tick adds one dot through ten; the eleventh tick shows thirteen and the twelfth is back
    // to one.
    const int dots[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 1};
    for (int expected : dots) {
        h.fm_hint->Timer1Timer();
        EXPECT_EQ(h.Label("Shint"), base + QString(expected, QLatin1Char('.')));
    }
    // CloseHint both hides the dialog and stops its timer.
    h.fm_hint->CloseHint();
    EXPECT_FALSE(h.fm_hint->isVisible());
    EXPECT_FALSE(h.fm_hint->Timer1().isActive());

    // Shown again: the dots restart at one.
    h.fm_hint->show();
    h.fm_hint->Timer1Timer();
    EXPECT_EQ(h.Label("Shint"), base + QStringLiteral("."));
    h.fm_hint->CloseHint();
}

TEST(Hint, EscapeDoesNotCloseIt)
{
    Harness h;
    h.window->BindHintSkin();
    h.fm_hint->show();
    // An Escape press leaves the hint open with its timer running; only close() hides it and stops
    // the timer.
    QTest::keyClick(h.fm_hint.get(), Qt::Key_Escape);
    EXPECT_TRUE(h.fm_hint->isVisible());
    EXPECT_TRUE(h.fm_hint->Timer1().isActive());
    h.fm_hint->close();  // its close command
    EXPECT_FALSE(h.fm_hint->isVisible());
    EXPECT_FALSE(h.fm_hint->Timer1().isActive());
}

}  // namespace
}  // namespace tevarro::testing
