// Start-up, command routing, the skin bindings, the settings file and the
// output folder box.
#include "app/ini_file.h"
#include "app/program.h"
#include "app/qt_prompter.h"
#include "app/settings.h"
#include "engines/local_path.h"
#include "joblist/adding.h"
#include "preview/preview.h"
#include "harness.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QAbstractButton>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tevarro::testing {
namespace {

TEST(Routing, EveryNameReachesItsOperationExactly)
{
    // Every command name is listed with the operation it must reach; timestop and playstop both
    // lead to DoStopPlay.
    const std::pair<const char*, Tfm_main::Operation> routes[] = {
        {"play", &Tfm_main::DoPlay},           {"pause", &Tfm_main::DoPause},
        {"addfile", &Tfm_main::DoAddFiles},    {"timestop", &Tfm_main::DoStopPlay},
        {"addfolder", &Tfm_main::DoAddFolder}, {"remove", &Tfm_main::DoRemove},
        {"clear", &Tfm_main::DoClear},         {"begin", &Tfm_main::DoMarkBegin},
        {"end", &Tfm_main::DoMarkEnd},         {"convert", &Tfm_main::DoConvert},
        {"stop", &Tfm_main::DoStopConvert},    {"playstop", &Tfm_main::DoStopPlay},
        {"dir", &Tfm_main::DoChooseOutputFolder}, {"bardown", &Tfm_main::DoStepBack},
        {"barup", &Tfm_main::DoStepForward},   {"website", &Tfm_main::DoOpenWebsite},
        {"help", &Tfm_main::DoOpenHelp},
    };
    for (const auto& [name, operation] : routes)
        EXPECT_TRUE(Tfm_main::RouteFor(QLatin1String(name)) == operation) << name;
    // Lookup is exact. Another letter case, a trailing blank, the empty name and names of skin
    // objects that are not commands all give nullptr.
    for (const char* name : {"Play", "PLAY", "play ", "", "bar", "time", "Convert", "stopx"})
        EXPECT_TRUE(Tfm_main::RouteFor(QLatin1String(name)) == nullptr) << name;
}

TEST(Routing, ClicksOnSkinObjectsRunTheCommands)
{
    Harness h;
    h.AddRows({{"/a.avi", 10}});
    // A click on the skin's play object runs DoPlay through the route table.
    emit h.skin.OnClick(&h.object("play"));
    EXPECT_TRUE(h.state().Previewing);
    FakeObject wrongCase(QStringLiteral("Play"));
    h.window->DoStopPlay();
    // A click on an object named Play finds no route, so nothing starts again.
    emit h.skin.OnClick(&wrongCase);
    EXPECT_FALSE(h.state().Previewing);
}

TEST(Routing, WebsiteHelpAndDir)
{
    Harness h;
    // Both openings go through the prompter, which records the URLs. The website goes over https,
    // and the help file lies under help/ in the program folder.
    h.window->DoOpenWebsite();
    h.window->DoOpenHelp();
    ASSERT_EQ(h.prompter.opened.size(), 2);
    EXPECT_EQ(h.prompter.opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(h.prompter.opened[1], QUrl::fromLocalFile(h.temp.path() + QStringLiteral("/help/brannock.chm")));

    h.window->ed_output()->setText(QStringLiteral("/typed"));
    // The picker returns nothing here, so the box keeps its typed text; the picker's caption is
    // Output Directory.
    h.window->DoChooseOutputFolder();  // nothing chosen
    EXPECT_EQ(h.window->ed_output()->text(), QStringLiteral("/typed"));
    EXPECT_EQ(h.prompter.pickerCaption, QStringLiteral("Output Directory"));
    h.prompter.folder = QStringLiteral("/no/such folder");
    const QString before = h.state().OutputFolder;
    // A picked folder goes into the box without the check that confirming the box runs.
    // OutputFolder therefore stays as it was, and no message is shown.
    h.window->DoChooseOutputFolder();  // put in unchecked
    EXPECT_EQ(h.window->ed_output()->text(), QStringLiteral("/no/such folder"));
    EXPECT_EQ(h.state().OutputFolder, before);
    EXPECT_TRUE(h.prompter.messages.isEmpty());

    // Add Folder's use of the picker leaves its caption at File Directory for later calls too.
    h.window->DoAddFolder();  // the picker's caption changes for good
    h.window->DoChooseOutputFolder();
    EXPECT_EQ(h.prompter.pickerCaption, QStringLiteral("File Directory"));
}

TEST(StartUp, StateAfterFormShow)
{
    // The settings text sets the output folder and format 7, and the rest of the state stays at
    // its start-up default.
    Harness h(true, "[iPod]\noutput=/stored/folder\nformat=7\n");
    // The widgets sit at fixed positions, the preview surface starts hidden and the progress
    // display starts empty.
    EXPECT_EQ(h.window->LV()->geometry(), QRect(26, 150, 348, 232));
    EXPECT_EQ(h.window->VideoEdit1()->geometry(), QRect(404, 245, 214, 149));
    EXPECT_EQ(h.window->cb_format()->geometry(), QRect(387, 214, 248, 21));
    EXPECT_EQ(h.window->ed_output()->geometry(), QRect(390, 175, 212, 16));
    EXPECT_FALSE(h.window->VideoEdit1()->isVisible());
    EXPECT_EQ(h.window->windowTitle(), QStringLiteral("Tevarro"));
    EXPECT_EQ(h.object("pb").rect_.Right, h.object("pb").rect_.Left);
    EXPECT_EQ(h.Label("pbpos"), QString());
    EXPECT_FALSE(h.object("pbpos").visible_);
    const ShellState& s = h.state();
    EXPECT_FALSE(s.Converting || s.EngineBusy || s.HintShown || s.Previewing || s.PreviewPaused || s.FollowPlayback);
    EXPECT_EQ(s.OutputFolder, QStringLiteral("/stored/folder"));
    EXPECT_EQ(h.window->cb_format()->currentIndex(), 7);
    // Eleven formats are offered, and the skin is loaded from mp3enc.dll in the program folder.
    EXPECT_EQ(h.window->cb_format()->count(), 11);
    EXPECT_EQ(h.window->cb_format()->itemText(4), QStringLiteral("MPEG-4/320x240/29.97FPS/512K/AAC/128K"));
    EXPECT_EQ(h.skin.loadedPath, h.temp.filePath(QStringLiteral("mp3enc.dll")));
}

TEST(StartUp, ASkinThatCannotBeBoundEndsTheProgram)
{
    struct Case {
        QSet<QString> omit;
        QSet<QString> textOnly;
        bool deleteFile;
        const char* mentions;
    };
    // Each case breaks start-up one way: no skin file, a skin without pb or without bar, or time
    // listed as text only. The fatal message names both the skin file and the missing piece.
    const Case cases[] = {
        {{}, {}, true, "mp3enc.dll"},
        {{QStringLiteral("pb")}, {}, false, "\"pb\""},
        {{QStringLiteral("bar")}, {}, false, "\"bar\""},
        {{}, {QStringLiteral("time")}, false, "\"time\""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        if (!c.deleteFile) {
            // An empty file makes the skin file exist, and the fake skin's two sets decide which
            // objects can be bound.
            QFile skinFile(dir.filePath(QStringLiteral("mp3enc.dll")));
            skinFile.open(QIODevice::WriteOnly);
        }
        FakeSkin skin(c.omit, c.textOnly);
        ScriptedVideoEngine engine;
        ScriptedPrompter prompter;
        const int status = RunProgram(*qApp, skin, engine, prompter,
                                      {dir.path(), dir.filePath(QStringLiteral("quillmoor.ini"))});
        // RunProgram returns a non-zero status and reports exactly one fatal message.
        EXPECT_NE(status, 0) << c.mentions;
        ASSERT_EQ(prompter.fatal.size(), 1);
        EXPECT_TRUE(prompter.fatal[0].contains(QLatin1String(c.mentions))) << prompter.fatal[0].toStdString();
        EXPECT_TRUE(prompter.fatal[0].contains(QStringLiteral("mp3enc.dll")));
        // A failed start writes no settings.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("quillmoor.ini"))));
    }
}

// "Open with Tevarro" in a file manager starts the program with the files:
// they become rows as Add Files would add them, once the window is up.
TEST(StartUp, FilesGivenToTheProgramAreAdded)
{
    QTemporaryDir dir;
    QFile skinFile(dir.filePath(QStringLiteral("mp3enc.dll")));
    skinFile.open(QIODevice::WriteOnly);
    FakeSkin skin;
    ScriptedVideoEngine engine;
    // Only the two files with a scripted duration become rows. short.mov, given no duration, only
    // gets a question.
    engine.durations.insert(QStringLiteral("/videos/one.avi"), 10.0);
    engine.durations.insert(QStringLiteral("/videos/two.mpg"), 20.0);
    ScriptedPrompter prompter;

    // The rows are looked at from the event loop once both are there (the
    // short file in between only asks its question).
    QStringList captions;
    int selectedRow = -1;
    bool convertEnabled = false;
    QTimer watcher;
    // Every 10 ms the timer looks for a main window that holds two rows. It then records what the
    // test checks, closes the window and quits the event loop that RunProgram runs.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<Tfm_main*>(window);
            if (!main || main->Jobs().RowCount() < 2)
                continue;
            for (int row = 0; row < main->Jobs().RowCount(); ++row)
                captions << main->Jobs().Caption(row);
            selectedRow = main->Jobs().SelectedRow();
            convertEnabled = skin.Object(QStringLiteral("convert")).enabled_;
            watcher.stop();
            main->close();
            QCoreApplication::quit();
        }
    });
    watcher.start(10);
    const int status = RunProgram(*qApp, skin, engine, prompter,
                                  {dir.path(), dir.filePath(QStringLiteral("quillmoor.ini"))},
                                  {QStringLiteral("/videos/one.avi"), QStringLiteral("/videos/short.mov"),
                                   QStringLiteral("/videos/two.mpg")});
    // A normal quit returns 0. The rows take their captions from the file names without extension,
    // the first row is selected and Convert is enabled.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(captions, QStringList({"one", "two"}));
    EXPECT_EQ(selectedRow, 0);
    EXPECT_TRUE(convertEnabled);
    ASSERT_EQ(prompter.questions.size(), 1);
    EXPECT_TRUE(prompter.questions[0].startsWith(QStringLiteral("short.mov can not be supported")));
}

TEST(Close, StopsPreviewBeforeSavingAndIsNeverRefused)
{
    Harness h;
    h.AddRows({{"/a.avi", 10}});
    h.window->DoPlay();
    // close() returns true with a preview running; the preview is stopped first and the settings
    // file is written.
    EXPECT_TRUE(h.window->close());
    EXPECT_FALSE(h.state().Previewing);
    EXPECT_TRUE(h.engine.calls.contains(QStringLiteral("PreviewStop")));
    EXPECT_TRUE(QFileInfo::exists(h.SettingsPath()));
}

// A file that cannot be opened reads as an empty string.
QString ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

TEST(Settings, FirstRunDefaultsThenExactlyTwoValues)
{
    Harness h;
    // With no settings file, the box shows My PSP in the home folder and format 4 is selected.
    EXPECT_EQ(h.window->ed_output()->text(), QDir::homePath() + QStringLiteral("/My PSP"));
    EXPECT_EQ(h.window->cb_format()->currentIndex(), 4);
    EXPECT_FALSE(QFileInfo::exists(h.SettingsPath()));  // start-up writes nothing
    h.window->close();
    // Closing writes the [iPod] section with exactly the output folder and the format, nothing
    // more.
    EXPECT_EQ(ReadAll(h.SettingsPath()),
              QStringLiteral("[iPod]\noutput=%1/My PSP\nformat=4\n").arg(QDir::homePath()));
}

TEST(Settings, FormatValues)
{
    // Hex in 0x or $ form and blanks around the number are accepted. 11 and -3 lie outside the
    // eleven formats and leave nothing selected (-1). Text that is not a whole number falls back
    // to 4.
    const std::pair<const char*, int> cases[] = {
        {"11", -1}, {"-3", -1}, {"0x3", 3}, {"$A", 10}, {"abc", 4}, {"", 4}, {" 7 ", 7}, {"0", 0}, {"3.5", 4},
    };
    for (const auto& [stored, selected] : cases) {
        Harness h(true, QByteArray("[iPod]\nformat=") + stored + "\n");
        EXPECT_EQ(h.window->cb_format()->currentIndex(), selected) << stored;
        h.window->close();
        // The index actually selected is what closing writes back, -1 included.
        EXPECT_TRUE(ReadAll(h.SettingsPath()).contains(QStringLiteral("format=%1\n").arg(selected))) << stored;
    }
}

TEST(Settings, TextIsStoredAsTypedAndRoundTrips)
{
    const QString folder = QStringLiteral("/tmp/a\\b c/vidéos ünïcode \"q\"");
    {
        // A comment and another section ahead of [iPod] survive the write in place.
        Harness h(true, "; kept comment\n[Other]\nx=1\n[iPod]\nformat=2\n");
        h.window->ed_output()->setText(folder);  // typed, never confirmed
        h.window->close();
        const QString text = ReadAll(h.SettingsPath());
        EXPECT_TRUE(text.contains(QStringLiteral("output=") + folder + QLatin1Char('\n')));
        EXPECT_TRUE(text.startsWith(QStringLiteral("; kept comment\n[Other]\nx=1\n[iPod]\n")));

        // Reading the written file back gives the same text, backslash, quotes and non-ASCII
        // letters included, and the same format.
        Harness again(true, ReadAll(h.SettingsPath()).toUtf8());
        EXPECT_EQ(again.window->ed_output()->text(), folder);
        EXPECT_EQ(again.window->cb_format()->currentIndex(), 2);
    }
}

TEST(Settings, ValuesLoseSurroundingBlanksAndOnePairOfQuotes)
{
    // As the Windows profile functions read a hand-edited file.
    const std::pair<const char*, const char*> cases[] = {
        {"output = Videos", "Videos"},
        {"output=\t/home/me/My PSP  ", "/home/me/My PSP"},
        {"output=\"/home/me/My PSP\"", "/home/me/My PSP"},
        {"output = \" spaced \" ", " spaced "},
        {"output=\"\"twice\"\"", "\"twice\""},
        {"output=\"open", "\"open"},
        {"output=in \"the\" middle", "in \"the\" middle"},
    };
    // Blanks around a value are dropped first, then one pair of enclosing quotes. A doubled pair
    // keeps the inner quotes, and an unmatched or inner quote stays.
    for (const auto& [line, shown] : cases) {
        // Every case also stores the format quoted, with blanks around the equals sign, and it
        // still selects 3.
        Harness h(true, QByteArray("[iPod]\n") + line + "\nformat = \"3\"\n");
        EXPECT_EQ(h.window->ed_output()->text(), QString::fromUtf8(shown)) << line;
        EXPECT_EQ(h.window->cb_format()->currentIndex(), 3) << line;
    }
}

TEST(Settings, AFolderNameThatIsNotUtf8IsKeptByteForByte)
{
    const QByteArray folder("/tmp/d\xe9p\xf4t vid\xc3\xa9os");  // Latin-1, then UTF-8
    Harness h(true, "[iPod]\noutput=" + folder + "\nformat=3\n");
    // The bytes are shown through FromLocalBytes and written back unchanged on close.
    EXPECT_EQ(h.window->ed_output()->text(), FromLocalBytes(folder));
    h.window->close();
    QFile file(h.SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[iPod]\noutput=" + folder + "\nformat=3\n");
}

TEST(Settings, AFailedWriteIsReportedAndTheWindowStillCloses)
{
    Harness h;
    // A folder at the settings path makes the write fail. Closing still succeeds, and one message
    // names the file.
    QDir().mkdir(h.SettingsPath());  // a folder where the file should go
    EXPECT_TRUE(h.window->close());
    EXPECT_EQ(h.prompter.messages, QStringList(QStringLiteral("Unable to write to quillmoor.ini")));
}

TEST(OutputFolder, CheckedWhenConfirmed)
{
    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("afile")));
    file.open(QIODevice::WriteOnly);
    struct Case {
        QString typed;
        bool accepted;
    };
    // Only a missing folder one level deep is created. Nested levels, an existing file and the
    // empty text are refused, while an existing folder is accepted with or without a trailing
    // slash.
    const Case cases[] = {
        {QString(), false},
        {root.filePath(QStringLiteral("new")), true},
        {root.filePath(QStringLiteral("two/levels")), false},
        {root.filePath(QStringLiteral("afile")), false},
        {root.path(), true},
        {root.path() + QLatin1Char('/'), true},
    };
    for (const Case& c : cases) {
        Harness h;
        h.state().OutputFolder = QStringLiteral("/before/");
        h.window->ed_output()->setText(c.typed);
        h.window->ed_outputExit();
        // A refused text puts the previous folder back into the box and gives one message.
        EXPECT_EQ(h.state().OutputFolder, c.accepted ? c.typed : QStringLiteral("/before/")) << c.typed.toStdString();
        EXPECT_EQ(h.window->ed_output()->text(), c.accepted ? c.typed : QStringLiteral("/before/"));
        EXPECT_EQ(h.prompter.messages.size(), c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(h.prompter.messages[0], QStringLiteral("Can't create this directory."));
        }
    }
    // The accepted new folder was made, and the refused two-level one left nothing behind.
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("new"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("two"))));
}

TEST(OutputFolder, EnterChecksAndLeavingChecksAgain)
{
    QTemporaryDir root;
    Harness h;
    const QString folder = root.filePath(QStringLiteral("made"));
    h.window->ed_output()->setText(folder);
    // Key-ups other than Enter do not check the box, so nothing is created yet.
    h.window->ed_outputKeyUp(Qt::Key_A);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Enter checks the box and creates the folder, so leaving the box afterwards accepts it
    // without a message.
    h.window->ed_outputKeyUp(Qt::Key_Return);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    h.window->ed_outputExit();
    EXPECT_EQ(h.state().OutputFolder, folder);
    EXPECT_TRUE(h.prompter.messages.isEmpty());
}

TEST(OutputFolder, AfterABatchAFailedCheckGoesBackToTheSeparatedFolder)
{
    QTemporaryDir root;
    Harness h;
    h.AddRows({{"/a.avi", 10}});
    h.window->ed_output()->setText(root.path());
    // Converting stores the folder with a separator appended, here the root path plus a slash.
    h.window->DoConvert();
    h.window->ed_output()->setText(QString());
    // The failed check of the empty text restores that separated form, not the text as typed.
    h.window->ed_outputExit();
    EXPECT_EQ(h.window->ed_output()->text(), root.path() + QLatin1Char('/'));
}

TEST(IniFile, ParseInteger)
{
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {"-7", -7}, {"0x1F", 31}, {"$ff", 255}, {"0X10", 16}, {"x1", 99}, {"1e3", 99},
        {"99999999999", 99}, {"+5", 5}, {"--5", 99}, {"0x", 99}, {"$", 99},
    };
    // 99 is the fallback. Accepted forms are decimal with one sign, and hex after 0x, 0X or $. Any
    // other form, a value beyond int or a prefix with no digits gives 99.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseInteger(QLatin1String(text), 99), value) << text;
}

}  // namespace
}  // namespace tevarro::testing

namespace tevarro::testing {
namespace {

TEST(SkinEvents, MouseAndScrollEventsOfTheSkinReachTheWindow)
{
    Harness h;
    h.AddRows({{"/a.avi", 100}});
    h.window->DoPlay();
    FakeObject& bar = h.object("bar");
    // A mouse press on the bar from the skin stops following the playback.
    emit h.skin.OnMouseDown(&bar, 1, 3, 4);
    EXPECT_FALSE(h.state().FollowPlayback);
    bar.position_ = 5000;
    emit h.skin.OnScrollTrack(&bar, 5000);
    EXPECT_EQ(h.Label("time"), QStringLiteral("00:00:50"));  // held: the time under the thumb
    // The release restarts the preview at 50 s, where the thumb was left.
    emit h.skin.OnMouseUp(&bar, 1, 3, 4);
    EXPECT_TRUE(h.state().FollowPlayback);
    EXPECT_EQ(h.state().PreviewStart, 50);

    // After the stop, a drag shows 2500 of 100 s as 00:00:25, and a scroll from any object other
    // than bar is ignored.
    h.window->DoStopPlay();
    bar.position_ = 2500;
    emit h.skin.OnScrollTrack(&bar, 2500);
    EXPECT_EQ(h.Label("time"), QStringLiteral("00:00:25"));
    FakeObject other(QStringLiteral("pb"));
    emit h.skin.OnScrollTrack(&other, 9000);
    EXPECT_EQ(h.Label("time"), QStringLiteral("00:00:25"));
}

TEST(ListClick, ARealClickRunsAfterTheListSettledItsSelection)
{
    Harness h;
    h.AddRows({{"/a.avi", 100}, {"/b.avi", 40}, {"/c.avi", 60}});
    // Rows 0 and 2 are selected, and the click on row 2 must leave only row 2 selected before the
    // handler reads it.
    h.Select({0, 2});
    h.SetBar(10000);
    QTreeWidget* list = h.window->LV();
    const QPoint onRow2 = list->visualItemRect(list->topLevelItem(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow2);
    // The handler runs after the list has settled, so events are processed before checking. The
    // bar at 10000 of 60 s shows 00:01:00.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.jobs().SelectedRow(), 2);
    EXPECT_EQ(h.Label("time"), QStringLiteral("00:01:00"));

    h.object("time").text_.clear();
    // A right click on the same row does not run the handler, so the label stays empty.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onRow2);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.Label("time"), QString());
}

TEST(OutputFolder, LeavingTheBoxChecksButAnotherWindowComingUpDoesNot)
{
    Harness h;
    h.state().OutputFolder = QStringLiteral("/before/");
    h.window->ed_output()->setText(QString());
    // Focus lost to another window coming up does not check the box.
    QFocusEvent popup(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(h.window->ed_output(), &popup);
    EXPECT_TRUE(h.prompter.messages.isEmpty());
    // Leaving by Tab checks it. The empty text is refused with one message, and the previous
    // folder returns.
    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(h.window->ed_output(), &tab);
    EXPECT_EQ(h.prompter.messages, QStringList(QStringLiteral("Can't create this directory.")));
    EXPECT_EQ(h.window->ed_output()->text(), QStringLiteral("/before/"));
}

TEST(OutputFolder, OnlyAnEnterPressedInTheBoxChecksIt)
{
    Harness h;
    h.state().OutputFolder = QStringLiteral("/before/");
    h.window->ed_output()->setText(QString());
    // The Enter that closed a message box elsewhere is released in the box.
    QKeyEvent strayRelease(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    // A release without a press in the box checks nothing, while a full Enter press, here with
    // Shift held, does.
    QCoreApplication::sendEvent(h.window->ed_output(), &strayRelease);
    EXPECT_TRUE(h.prompter.messages.isEmpty());
    QTest::keyClick(h.window->ed_output(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(h.prompter.messages.size(), 1);
    EXPECT_EQ(h.window->ed_output()->text(), QStringLiteral("/before/"));
}

TEST(FolderPicker, OkNeedsAFolderAndEveryOtherCloseClearsTheChoice)
{
    QTemporaryDir root;
    QWidget owner;
    Tfm_dir dir(&owner);
    dir.setWindowTitle(QStringLiteral("File Directory"));
    dir.show();
    // Ok with nothing selected keeps the picker open and chooses nothing.
    dir.btn_okClick();  // nothing selected
    EXPECT_TRUE(dir.isVisible());
    EXPECT_TRUE(dir.ChosenFolder().isEmpty());

    auto* model = static_cast<QFileSystemModel*>(dir.ShellTreeView1()->model());
    // With a folder selected, Ok closes the picker and returns that folder.
    dir.ShellTreeView1()->setCurrentIndex(model->index(root.path()));
    dir.btn_okClick();
    EXPECT_FALSE(dir.isVisible());
    EXPECT_EQ(dir.ChosenFolder(), root.path());

    dir.show();  // the selection is still there
    dir.btn_okClick();
    EXPECT_EQ(dir.ChosenFolder(), root.path());

    dir.show();
    // Closing any other way clears the choice. The close box and Cancel both do, and Escape does
    // not close the picker at all.
    dir.close();  // the close box
    EXPECT_TRUE(dir.ChosenFolder().isEmpty());
    dir.show();
    QTest::keyClick(&dir, Qt::Key_Escape);
    EXPECT_TRUE(dir.isVisible());  // Escape is not Cancel
    dir.btn_cancelClick();
    EXPECT_FALSE(dir.isVisible());
    EXPECT_TRUE(dir.ChosenFolder().isEmpty());
    // The title set by the owner survives all of this.
    EXPECT_EQ(dir.windowTitle(), QStringLiteral("File Directory"));
}

TEST(OpenDialog, IsNotReadOnlySoNewFolderWorks)
{
    const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(nullptr, OpenDialogFilters());
    // The dialog picks existing files and is not read-only, which keeps its new-folder button
    // usable.
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->show();
    auto* newFolder = dialog->findChild<QAbstractButton*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(newFolder->isEnabled());
    dialog->hide();
}

TEST(OpenDialog, FiltersInOrderMatchingAnyLetterCase)
{
    const QList<FileFilter> filters = OpenDialogFilters();
    // There are eleven filters, with the combined list first and all files last.
    ASSERT_EQ(filters.size(), 11);
    EXPECT_EQ(filters[0].description, QStringLiteral("All Support Format"));
    EXPECT_EQ(filters[0].patterns,
              QStringLiteral("*.avi;*.mpg;*.mpeg;*.wmv;*.asf;*.asx;*.mov;*.dat;*.qt;*.vob;*.3gp;*.mp4;*.rm;*.rmvb;*.ram;"));
    EXPECT_EQ(filters[10].description, QStringLiteral("All File(*.*)"));
    // Each letter of an extension becomes a two-case class and digits stay as they are. The
    // trailing separator adds no empty pattern, and *.* becomes *.
    EXPECT_EQ(CaseInsensitivePatterns(QStringLiteral("*.avi;*.3gp;")),
              QStringList({QStringLiteral("*.[aA][vV][iI]"), QStringLiteral("*.3[gG][pP]")}));
    EXPECT_EQ(CaseInsensitivePatterns(QStringLiteral("*.*;")), QStringList(QStringLiteral("*")));
    // An upper-case file name therefore matches the combined filter.
    EXPECT_TRUE(QDir::match(CaseInsensitivePatterns(filters[0].patterns), QStringLiteral("HOLIDAY.AVI")));
}

}  // namespace
}  // namespace tevarro::testing
