// The window as a screen reader, a file manager, the desktop and a logout
// meet it: presses that return before their command runs, the texts and the
// progress read aloud, drops taken as copies, openers that fail, a folder
// tree that is read afresh, and a stop signal with settings that cannot be
// written.
#include "harness.h"

#include "app/player_picker.h"
#include "app/qt_prompter.h"
#include "engines/skin.h"
#include "engines/skin/skin_engine.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace tevarro::testing {
namespace {

// The window on the real skin (so its buttons have their stand-ins for the
// keyboard and assistive tools) with the scripted engine.
struct SkinnedRig : WindowRig<SkinEngine, ScriptedVideoEngine> {
    // This folder holds the settings file and also serves as the output folder. Both go away with
    // the rig, so each case starts afresh.
    QTemporaryDir temp;

    SkinnedRig()
    {
        // The settings path points into a new temporary folder, so no case reads settings left by
        // an earlier one.
        Open({QCoreApplication::applicationDirPath(), temp.filePath(QStringLiteral("quillmoor.ini"))});
        window->ed_output()->setText(temp.path());
    }

    QWidget* StandIn(const char* name) { return window->findChild<QWidget*>(QLatin1String(name)); }
    QAccessibleInterface* Accessible(const char* name) { return QAccessible::queryAccessibleInterface(StandIn(name)); }
    // The duration and the prompter's answer are set before DoAddFiles, so the file is added as if
    // a user had picked it.
    void AddRow(const QString& path, double seconds)
    {
        engine.durations.insert(path, seconds);
        prompter.files = QStringList{path};
        window->DoAddFiles();
    }
};

enum class Means { AssistiveTool, EnterOnButton, WindowKey };
// This array is indexed by the enum's value, so its order must follow the enum's order.
const char* const kMeansNames[] = {"the assistive tool's press", "Enter on the button", "the window's key"};

TEST(ScreenReaderPress, ReturnsBeforeTheCommandRuns)
{
    struct Case {
        const char* command;
        Means means;
        const char* keys;  // for WindowKey
    };
    const Case cases[] = {
        {"convert", Means::AssistiveTool, nullptr}, {"addfile", Means::AssistiveTool, nullptr},
        {"convert", Means::EnterOnButton, nullptr}, {"addfile", Means::EnterOnButton, nullptr},
        {"convert", Means::WindowKey, "Ctrl+Return"}, {"addfile", Means::WindowKey, "Ctrl+O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " by " + kMeansNames[int(c.means)]);
        // A fresh rig for each case keeps one command's state from leaking into the next.
        SkinnedRig rig;
        ASSERT_TRUE(rig.window->StartupError().isEmpty()) << rig.window->StartupError().toStdString();
        rig.AddRow(QStringLiteral("/src/a.avi"), 30);
        // addfile's dialog will offer this second file, so it needs a duration too. convert works
        // on the row already added.
        rig.prompter.files = QStringList{QStringLiteral("/src/b.avi")};
        rig.engine.durations.insert(QStringLiteral("/src/b.avi"), 30);

        // returned becomes true only after the press call comes back. ranAfterReturn therefore
        // tells whether the command began inside that call or later, from the event loop.
        bool returned = false;
        bool ran = false;
        bool ranAfterReturn = false;
        const auto running = [&] {
            ran = true;
            ranAfterReturn = returned;
        };
        // The batch would wait for good; it is stopped from inside once seen.
        rig.engine.plan = ScriptedVideoEngine::Plan::Hang;
        // With the Hang plan the encode would never end on its own. The stop is queued so that it
        // runs after StartEncode has returned, which ends the batch.
        rig.engine.onStartEncode = [&](int) {
            running();
            QTimer::singleShot(0, rig.window.get(), [&] { rig.window->DoStopConvert(); });
        };
        // addfile shows the prompter's dialog, so reaching the dialog counts as the command
        // running.
        rig.prompter.duringDialog = running;

        if (c.means == Means::AssistiveTool) {
            QAccessibleInterface* button = rig.Accessible(c.command);
            ASSERT_NE(button, nullptr);
            // The press action must be listed before it is invoked; otherwise doAction would prove
            // nothing.
            ASSERT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            // Key events reach a widget only in the active window, so the test waits for
            // activation before typing.
            rig.window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));
            if (c.means == Means::EnterOnButton) {
                rig.StandIn(c.command)->setFocus(Qt::TabFocusReason);
                QTest::keyClick(rig.StandIn(c.command), Qt::Key_Return);
            } else {
                rig.window->LV()->setFocus();
                // Only the first combination of the sequence is used, split into key and
                // modifiers: "Ctrl+O" gives Qt::Key_O with Ctrl.
                const QKeyCombination keys = QKeySequence(QLatin1String(c.keys))[0];
                QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
            }
        }
        returned = true;
        // qWaitFor spins the event loop, which is where a deferred command gets its chance to run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
        EXPECT_TRUE(ranAfterReturn) << "the command ran inside the press";
        // Waiting for the batch to end lets the rig be destroyed while idle.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.window->State().Converting; }));
    }
}

TEST(ScreenReaders, ReadTheSeekTimeAndTheProgressAndHearTheBatchEnd)
{
    SkinnedRig rig;
    rig.AddRow(QStringLiteral("/src/a.avi"), 100);

    // The seek bar moved by the tool: the clock text follows, and is read.
    rig.Accessible("bar")->valueInterface()->setCurrentValue(5000);
    // The accessible name carries a prefix, while the text interface gives the bare clock.
    EXPECT_EQ(rig.Accessible("time")->text(QAccessible::Name), QStringLiteral("Seek time 00:00:50"));
    ASSERT_NE(rig.Accessible("time")->textInterface(), nullptr);
    EXPECT_EQ(rig.Accessible("time")->textInterface()->text(0, -1), QStringLiteral("00:00:50"));

    rig.engine.plan = ScriptedVideoEngine::Plan::Hang;
    double progress = -1;
    QString progressText;
    rig.engine.onStartEncode = [&](int) {
        // The progress is read while the batch still hangs, before the stop. A report of 2.5 out
        // of 5.0 should read as 50 and "50%".
        QTimer::singleShot(0, rig.window.get(), [&] {
            emit rig.engine.OnProcessing(2.5, 5.0);
            QAccessibleInterface* pbpos = rig.Accessible("pbpos");
            EXPECT_EQ(pbpos->role(), QAccessible::ProgressBar);
            // Without a value interface, progress stays at -1 and the check below fails instead of
            // crashing.
            if (pbpos->valueInterface())
                progress = pbpos->valueInterface()->currentValue().toDouble();
            progressText = pbpos->text(QAccessible::Value);
            rig.window->DoStopConvert();
        });
    };
    // The checks that follow read values set during the batch, so RunCommand has to return only
    // after the batch is over.
    rig.window->RunCommand(QStringLiteral("convert"));
    EXPECT_EQ(progress, 50);
    EXPECT_EQ(progressText, QStringLiteral("50%"));

    QWidget* news = rig.window->findChild<QWidget*>(QStringLiteral("batchNews"));
    ASSERT_NE(news, nullptr);
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(news);
    EXPECT_EQ(told->role(), QAccessible::Notification);
    // The single row was stopped while encoding, so the notice counts it as stopped, with none
    // finished or failed.
    EXPECT_EQ(told->text(QAccessible::Name), QStringLiteral("Conversion ended: 0 finished, 0 failed, 1 stopped"));
    EXPECT_TRUE(news->isVisible());
}

// Sends a drag that offers `possible` and proposes `proposed` over the window,
// and drops it; each event's answer is recorded.
struct DragAnswers {
    // One verdict and one action per event lets each stage of the drag be checked on its own.
    bool enterAccepted, moveAccepted, dropAccepted;
    Qt::DropAction enterAction, moveAction, dropAction;
};

DragAnswers Drag(Tfm_main& window, const QString& path, Qt::DropActions possible, Qt::DropAction proposed)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(200, 250);
    QDragEnterEvent enter(at, possible, &data, Qt::LeftButton, Qt::NoModifier);
    // The proposal is set on each event, as a source would set it, before the window gets a chance
    // to change it.
    enter.setDropAction(proposed);
    // sendEvent delivers at once, so the window's answer can be read straight off the event.
    QCoreApplication::sendEvent(&window, &enter);
    QDragMoveEvent move(at, possible, &data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(proposed);
    QCoreApplication::sendEvent(&window, &move);
    QDropEvent drop(QPointF(at), possible, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(proposed);
    QCoreApplication::sendEvent(&window, &drop);
    return {enter.isAccepted(), move.isAccepted(), drop.isAccepted(),
            enter.dropAction(), move.dropAction(), drop.dropAction()};
}

TEST(Drop, IsTakenAsACopyWhateverTheSourceProposes)
{
    struct Case {
        Qt::DropActions possible;
        Qt::DropAction proposed;
        bool taken;
    };
    // A link or move proposal is still taken, as a copy. Only a source that cannot copy at all is
    // turned away.
    const Case cases[] = {
        {Qt::CopyAction | Qt::MoveAction, Qt::MoveAction, true},
        {Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::LinkAction, true},
        {Qt::CopyAction, Qt::CopyAction, true},
        {Qt::MoveAction, Qt::MoveAction, false},  // a move only: refused
    };
    for (const Case& c : cases) {
        // The trace number packs both values; for example Copy|Move (3) proposing Move (2) gives
        // 302.
        SCOPED_TRACE(int(c.possible) * 100 + int(c.proposed));
        Harness h;
        const QString clip = QStringLiteral("/src/a.avi");
        h.engine.durations.insert(clip, 30);
        const DragAnswers answers = Drag(*h.window, clip, c.possible, c.proposed);
        EXPECT_EQ(answers.enterAccepted, c.taken);
        EXPECT_EQ(answers.moveAccepted, c.taken);
        EXPECT_EQ(answers.dropAccepted, c.taken);
        if (c.taken) {
            EXPECT_EQ(answers.enterAction, Qt::CopyAction);
            EXPECT_EQ(answers.moveAction, Qt::CopyAction);
            EXPECT_EQ(answers.dropAction, Qt::CopyAction);
        }
        // An accepted drop adds exactly one row, and a refused one adds none.
        EXPECT_EQ(h.jobs().RowCount(), c.taken ? 1 : 0);
    }
}

TEST(Openers, TheUserIsToldWhenNoProgramOpensTheWebsiteOrTheHelp)
{
    struct Case {
        const char* command;
        bool opens;
        const char* says;  // empty: nothing
    };
    const Case cases[] = {
        {"website", true, ""},
        {"website", false, "No web browser could be started. The home page is http"},
        {"help", true, ""},
        {"help", false, "No program could be started to show the help file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.opens ? " opens" : " does not open"));
        Harness h;
        // opens decides whether the prompter's opener succeeds. Either way, exactly one open must
        // be attempted.
        h.prompter.opens = c.opens;
        h.window->RunCommand(QLatin1String(c.command));
        ASSERT_EQ(h.prompter.opened.size(), 1);
        // A non-empty says must be the start of the one message shown. An empty one means no
        // message at all.
        if (*c.says) {
            ASSERT_EQ(h.prompter.messages.size(), 1);
            EXPECT_TRUE(h.prompter.messages[0].startsWith(QLatin1String(c.says)))
                << h.prompter.messages[0].toStdString();
        } else {
            EXPECT_TRUE(h.prompter.messages.isEmpty());
        }
    }
}

// The desktop's opener fails after it started, or there is none at all: the
// caller hears of it either way.
TEST(Openers, TheDesktopOpenerReportsAnAddressNobodyTook)
{
    struct Case {
        const char* opener;  // the xdg-open on the path; nullptr: none
        bool told;
    };
    const Case cases[] = {
        {"#!/bin/sh\nexit 3\n", true},  // xdg-open's "no method available"
        {nullptr, true},
    };
    // PATH and BROWSER are saved so they can be put back after each case.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener ? c.opener : "no opener");
        // When the opener is null, the empty folder becomes the whole PATH, so no xdg-open can be
        // found.
        QTemporaryDir bin;
        if (c.opener) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(c.opener);
            script.close();
            // The script must be executable by the owner to be run through PATH.
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(bin.path()));
        // Without BROWSER there is no second way to open the address, so the failure has to reach
        // the callback.
        qunsetenv("BROWSER");
        QtPrompter prompter;
        bool told = false;
        prompter.OpenUrl(QUrl(QStringLiteral("https://example.invalid/")), [&] { told = true; });
        // PATH is restored before the wait, so only a lookup made during OpenUrl sees the
        // temporary folder.
        qputenv("PATH", path);
        // BROWSER is set again only if it existed; isNull tells an unset variable from an empty
        // one.
        if (!browser.isNull())
            qputenv("BROWSER", browser);
        EXPECT_TRUE(QTest::qWaitFor([&] { return told; }));
    }
}

TEST(FolderPicker, ShowsFoldersMadeSinceItLastShowed)
{
    QTemporaryDir root;
    QDir(root.path()).mkdir(QStringLiteral("old"));
    QWidget owner;
    Tfm_dir dir(&owner);
    dir.show();
    // The tree's model is taken to be a QFileSystemModel; the static_cast does not check this.
    auto* model = static_cast<QFileSystemModel*>(dir.ShellTreeView1()->model());
    dir.ShellTreeView1()->setCurrentIndex(model->index(root.path()));
    dir.ShellTreeView1()->expand(model->index(root.path()));
    // The model is fetched again on each call rather than kept, so the check still holds if
    // showing the picker installs a new one.
    const auto children = [&] {
        auto* now = static_cast<QFileSystemModel*>(dir.ShellTreeView1()->model());
        const QModelIndex parent = now->index(root.path());
        QStringList names;
        for (int row = 0; row < now->rowCount(parent); ++row)
            names << now->index(row, 0, parent).data().toString();
        names.sort();
        return names;
    };
    // QFileSystemModel fills in its rows from a background thread, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return children() == QStringList{"old"}; }));
    dir.btn_cancelClick();

    // The folder is made while the picker is hidden, so only a re-read on show can reveal it.
    QDir(root.path()).mkdir(QStringLiteral("new"));
    dir.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == QStringList({"new", "old"}); }))
        << children().join(u' ').toStdString();
    // Its open branch and its selection are kept.
    auto* now = static_cast<QFileSystemModel*>(dir.ShellTreeView1()->model());
    EXPECT_TRUE(dir.ShellTreeView1()->isExpanded(now->index(root.path())));
    dir.btn_okClick();
    // OK must return the selection made before the reopen: the root folder.
    EXPECT_EQ(dir.ChosenFolder(), root.path());
}

// Standard error while an instance lives, read back as text.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        // Pending output is flushed before the switch so that earlier text still reaches the real
        // standard error.
        std::fflush(stderr);
        saved_ = ::dup(2);
        // dup2 makes descriptor 2 write to the temporary file; saved_ keeps the original so it can
        // be restored.
        file_.open();
        ::dup2(file_.handle(), 2);
    }
    // Restoring in the destructor covers an instance whose Text is never called.
    ~StandardErrorCapture() { Release(); }
    QString Text()
    {
        // Release flushes first, so everything written before this point is in the file when it is
        // read from the start. Later calls reread the same file.
        Release();
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll());
    }

private:
    void Release()
    {
        // A saved_ of -1 means the descriptor was already restored, or the dup failed, so the
        // restore runs at most once.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// A close in the middle of a batch, with settings that cannot be written:
// the batch stops and leaves no file either way; the user who closed is
// told in a box, a stop signal's close tells standard error and asks nothing.
TEST(StopSignal, MidBatchCloseLeavesNoFileAndOnlyAUserCloseShowsABox)
{
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "stop signal" : "closed by the user");
        Harness h;
        QTemporaryDir out;
        h.window->ed_output()->setText(out.path());
        // With a folder sitting at the settings file's path, writing the settings must fail.
        QDir().mkpath(h.SettingsPath());  // a folder holds the settings' name
        // Two rows, but only one encode is expected: the close during the first row has to stop
        // the batch before the second.
        h.AddRows({{"/src/a.avi", 30}, {"/src/b.avi", 30}});
        h.engine.plan = ScriptedVideoEngine::Plan::Hang;
        QStringList filesWhileRunning;
        QString errors;
        h.engine.onStartEncode = [&](int) {
            QTimer::singleShot(0, h.window.get(), [&] {
                // The output folder is listed while the first encode hangs, to catch the file the
                // batch holds while it runs.
                filesWhileRunning = QDir(out.path()).entryList(QDir::Files);
                // The capture spans only the close, so errors holds just what the close wrote.
                StandardErrorCapture capture;
                if (bySignal)
                    h.window->SetStoppedBySignal();
                h.window->close();
                errors = capture.Text();
            });
        };
        h.window->RunCommand(QStringLiteral("convert"));
        EXPECT_FALSE(filesWhileRunning.isEmpty());  // the claim the batch held
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList());
        EXPECT_FALSE(h.state().Converting);
        EXPECT_EQ(h.engine.encodesStarted, 1);
        if (bySignal) {
            EXPECT_TRUE(h.prompter.messages.isEmpty()) << h.prompter.messages.join(u'|').toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("not saved"))) << errors.toStdString();
            EXPECT_TRUE(errors.contains(h.SettingsPath())) << errors.toStdString();
        } else {
            EXPECT_EQ(h.prompter.messages, QStringList(QStringLiteral("Unable to write to quillmoor.ini")));
            EXPECT_FALSE(errors.contains(QStringLiteral("not saved"))) << errors.toStdString();
        }
    }
}

// Whether process `pid` has a handler for `signal` installed.
bool Catches(qint64 pid, int signal)
{
    // The SigCgt line of /proc/<pid>/status is a hexadecimal mask of the caught signals, with bit
    // signal-1 for each. SIGTERM (15) is bit 14, 0x4000. mid(7) skips "SigCgt:". A missing file or
    // line gives false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

TEST(StopSignal, EndsWithoutABoxAndSaysWhyTheSettingsWereNotSaved)
{
    enum class Fault { FolderNamedLikeTheFile, ConfigurationIsAFile, ReadOnlyConfiguration };
    struct Case {
        const char* what;
        Fault fault;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder holds the settings' name", Fault::FolderNamedLikeTheFile, "a folder has that name"},
        {"the configuration folder is a file", Fault::ConfigurationIsAFile, "ot a directory"},
        {"a read-only configuration folder", Fault::ReadOnlyConfiguration, "ermission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Permission bits do not stop root, so this case could not fail the write and is left out.
        if (c.fault == Fault::ReadOnlyConfiguration && geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": permissions do not bind root\n";
            continue;
        }
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral("config"));
        if (c.fault == Fault::ConfigurationIsAFile) {
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else {
            QDir().mkpath(config);
        }
        if (c.fault == Fault::FolderNamedLikeTheFile)
            QDir(config).mkdir(QStringLiteral("quillmoor.ini"));
        if (c.fault == Fault::ReadOnlyConfiguration)
            ::chmod(QFile::encodeName(config).constData(), 0555);

        QProcess program;
        // The offscreen platform needs no display. HOME and XDG_CONFIG_HOME point into the
        // temporary tree, so the settings path is config/quillmoor.ini, as checked below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tevarro"), QStringList());
        ASSERT_TRUE(program.waitForStarted());
        // A SIGTERM sent before the handler is installed would end the process by default, with
        // nothing written. The test therefore waits up to 60 seconds for the handler.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(program.processId(), SIGTERM); }, 60000));
        ::kill(pid_t(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            // A process that outlives the wait is killed so the test does not leave it behind.
            program.kill();  // a box waits for a click
            program.waitForFinished();
        }
        if (c.fault == Fault::ReadOnlyConfiguration)
            ::chmod(QFile::encodeName(config).constData(), 0755);
        ASSERT_TRUE(ended) << "still running after the signal";
        // NormalExit means the program exited by itself rather than being ended by the signal.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(errors.contains(QStringLiteral("not saved"))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(config + QStringLiteral("/quillmoor.ini"))) << errors.toStdString();
        // Each reason omits its first letter so that it matches either capitalisation of the
        // system's error text.
        EXPECT_TRUE(errors.contains(QLatin1String(c.reason))) << errors.toStdString();
    }
}

TEST(DestinationList, OffersAPlayerFolderComesAfterTheFolderButtonAndIsNamed)
{
    SkinnedRig rig;
    ASSERT_TRUE(rig.window->StartupError().isEmpty()) << rig.window->StartupError().toStdString();
    auto* box = rig.window->findChild<QComboBox*>(QStringLiteral("cb_player"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Destination"));
    EXPECT_FALSE(box->toolTip().isEmpty());
    // No player is chosen until one is picked from the list.
    EXPECT_FALSE(rig.window->player_picker()->Chosen().has_value());

    // A stick's root typed as the output folder is offered as a player.
    QTemporaryDir stick;
    // The PSP folder at the root is what lets PlayerAt recognise the temporary folder as a player.
    ASSERT_TRUE(QDir(stick.path()).mkdir(QStringLiteral("PSP")));
    rig.window->ed_output()->setText(stick.path());
    // ed_outputExit plays the part of leaving the field, so the typed folder is taken up.
    rig.window->ed_outputExit();
    // (Players on this machine's own volumes may be listed too.)
    EXPECT_EQ(box->itemText(0), QStringLiteral("Folder only"));
    const std::optional<player::Player> psp = player::PlayerAt(stick.path());
    ASSERT_TRUE(psp.has_value());
    EXPECT_TRUE(PlayerPicker::ItemText(*psp).startsWith(QStringLiteral("PSP")));
    // The volumes are looked at on a thread of their own: the list follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->findText(PlayerPicker::ItemText(*psp)) > 0; }));
    const int item = box->findText(PlayerPicker::ItemText(*psp));
    box->setCurrentIndex(item);
    ASSERT_TRUE(rig.window->player_picker()->Chosen().has_value());
    // The chosen player's root is the stick folder itself.
    EXPECT_EQ(rig.window->player_picker()->Chosen()->root, stick.path());

    // Tab goes from the folder button to the list, then to the presets.
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));
    // Focus is set with a Tab reason, as if Tab had reached the folder button, before the real Tab
    // presses.
    rig.StandIn("dir")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rig.window->cb_format());
}

}  // namespace
}  // namespace tevarro::testing
