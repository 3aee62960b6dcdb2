// What the window offers besides clicks: buttons enabled exactly when their
// command acts, keys for every command, files dropped on the window, and the
// notification at the end of a batch nobody was watching.
#include "harness.h"

#include "engines/local_path.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevarro::testing {
namespace {

// A window in one of the states the buttons are judged in.
enum class State { Empty, RowsIdle, Previewing, Paused, Converting };

struct Rig : Harness {
    QTemporaryDir out;

    explicit Rig(State state)
    {
        window->ed_output()->setText(out.path());
        SetBar(5000);  // so that the step and stop commands have somewhere to move it
        if (state == State::Empty)
            return;
        AddRows({{"/src/a.avi", 100}, {"/src/b.avi", 60}});  // selects row 0
        if (state == State::Previewing || state == State::Paused)
            window->RunCommand(QStringLiteral("play"));
        if (state == State::Paused)
            window->RunCommand(QStringLiteral("pause"));
    }

    // Everything a command can change, as text; the temporary folders are
    // left out so that two rigs compare equal.
    QString Snapshot()
    {
        const ShellState& s = state();
        QStringList parts{engine.calls.join(u'|'),
                          QString::number(prompter.fileDialogs),
                          QString::number(prompter.folderPickers),
                          prompter.questions.join(u'|'),
                          prompter.messages.join(u'|'),
                          QString::number(prompter.opened.size()),
                          QStringLiteral("%1%2%3%4").arg(s.Converting).arg(s.Previewing).arg(s.PreviewPaused).arg(
                              s.FollowPlayback),
                          QString::number(Bar()),
                          Label("time"),
                          Label("begintime"),
                          Label("endtime"),
                          window->ed_output()->text(),
                          QString::number(jobs().SelectedRow())};
        for (int row = 0; row < jobs().RowCount(); ++row) {
            for (JobColumn column : {JobColumn::FileName, JobColumn::Span, JobColumn::Time, JobColumn::Status})
                parts << Cell(row, column);
        }
        return parts.join(u'#').replace(out.path(), QStringLiteral("<out>")).replace(temp.path(),
                                                                                  QStringLiteral("<tmp>"));
    }

    // Runs `check` in the given state: at once, or inside a batch that waits
    // on an engine that never finishes, stopped afterwards.
    void In(State state, const std::function<void()>& check)
    {
        if (state != State::Converting) {
            check();
            return;
        }
        engine.plan = ScriptedVideoEngine::Plan::Hang;
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            ran = true;
            EXPECT_TRUE(this->state().Converting);
            check();
            window->DoStopConvert();
        });
        window->RunCommand(QStringLiteral("convert"));
        EXPECT_TRUE(ran);
    }
};

const char* const kCommands[] = {"play",  "pause", "addfile", "timestop", "addfolder", "remove",
                                 "clear", "begin", "end",     "convert",  "stop",      "playstop",
                                 "dir",   "bardown", "barup", "website",  "help"};

TEST(CommandStates, EachButtonIsEnabledExactlyWhenItsCommandActs)
{
    const State states[] = {State::Empty, State::RowsIdle, State::Previewing, State::Paused, State::Converting};
    // Columns: empty list, rows idle (row 0 selected), previewing, paused, converting.
    const std::map<QString, std::array<bool, 5>> enabled{
        {"play", {0, 1, 0, 1, 0}},     {"pause", {1, 1, 1, 1, 0}},    {"addfile", {1, 1, 1, 1, 0}},
        {"timestop", {1, 1, 1, 1, 0}}, {"addfolder", {1, 1, 1, 1, 0}}, {"remove", {0, 1, 0, 0, 0}},
        {"clear", {0, 1, 1, 1, 0}},    {"begin", {0, 1, 1, 1, 0}},    {"end", {0, 1, 1, 1, 0}},
        {"convert", {0, 1, 1, 1, 0}},  {"stop", {1, 1, 0, 0, 1}},     {"playstop", {1, 1, 1, 1, 0}},
        {"dir", {1, 1, 1, 1, 1}},      {"bardown", {0, 1, 1, 1, 1}},  {"barup", {0, 1, 1, 1, 1}},
        {"website", {1, 1, 1, 1, 1}},  {"help", {1, 1, 1, 1, 1}},
    };
    for (int column = 0; column < 5; ++column) {
        for (const char* name : kCommands) {
            SCOPED_TRACE(::testing::Message() << "state " << column << ", " << name);
            const bool expected = enabled.at(QLatin1String(name))[column];
            Rig rig(states[column]);
            rig.In(states[column], [&] {
                EXPECT_EQ(rig.object(name).enabled_, expected);
                // Enabled exactly when running the command changes something.
                const QString before = rig.Snapshot();
                rig.window->RunCommand(QLatin1String(name));
                EXPECT_EQ(rig.Snapshot() != before, expected);
            });
        }
    }
}

TEST(CommandStates, FollowTheSelectionAndTheListAsTheyChange)
{
    Rig rig(State::RowsIdle);
    rig.window->LV()->clearSelection();
    EXPECT_FALSE(rig.object("remove").enabled_);
    EXPECT_FALSE(rig.object("begin").enabled_);
    EXPECT_FALSE(rig.object("barup").enabled_);
    EXPECT_TRUE(rig.object("play").enabled_);  // it selects row 0 itself
    rig.jobs().SelectRow(1);
    EXPECT_TRUE(rig.object("remove").enabled_);
    rig.jobs().DeleteAllRows();
    EXPECT_FALSE(rig.object("convert").enabled_);
    EXPECT_FALSE(rig.object("clear").enabled_);
}

// A key given to whatever has the focus in the active window.
void Press(Tfm_main& window, const QKeySequence& keys)
{
    const QKeyCombination combination = keys[0];
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
}

TEST(Shortcuts, KeysGiveTheSameCommandsAsClicks)
{
    struct Case {
        const char* keys;
        const char* name;
        State state;
    };
    const Case cases[] = {
        {"Ctrl+O", "addfile", State::Empty},       {"Ctrl+Shift+O", "addfolder", State::Empty},
        {"Del", "remove", State::RowsIdle},        {"Ctrl+Shift+Del", "clear", State::RowsIdle},
        {"Space", "play", State::RowsIdle},        {"Space", "pause", State::Previewing},
        {"Space", "pause", State::Paused},         {"S", "playstop", State::Previewing},
        {"I", "begin", State::RowsIdle},           {"O", "end", State::RowsIdle},
        {"Ctrl+Left", "bardown", State::RowsIdle}, {"Ctrl+Right", "barup", State::RowsIdle},
        {"Ctrl+Return", "convert", State::RowsIdle}, {"Esc", "stop", State::Converting},
        {"Ctrl+L", "dir", State::Empty},           {"F1", "help", State::Empty},
        {"Ctrl+F1", "website", State::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig clicked(c.state);
        QString afterClick;
        clicked.In(c.state, [&] {
            const QString before = clicked.Snapshot();
            emit clicked.skin.OnClick(&clicked.object(c.name));
            afterClick = clicked.Snapshot();
            EXPECT_NE(afterClick, before);
        });

        Rig keyed(c.state);
        keyed.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(keyed.window.get()));
        keyed.window->LV()->setFocus();
        keyed.In(c.state, [&] {
            Press(*keyed.window, QKeySequence(QLatin1String(c.keys)));
            QCoreApplication::processEvents();  // the command runs from the event loop
            EXPECT_EQ(keyed.Snapshot(), afterClick);
        });
    }
}

TEST(Shortcuts, ButtonsShowTheirKeys)
{
    Harness h;
    const std::pair<const char*, const char*> tips[] = {
        {"addfile", "Ctrl+O"}, {"addfolder", "Ctrl+Shift+O"}, {"remove", "Del"},
        {"play", "Space"},     {"pause", "Space"},            {"timestop", "S"},
        {"playstop", "S"},     {"help", "F1"},                {"convert", "Ctrl+Return"},
    };
    for (const auto& [name, keys] : tips)
        EXPECT_EQ(h.object(name).shortcut_, QKeySequence(QLatin1String(keys)).toString(QKeySequence::NativeText))
            << name;
}

TEST(Shortcuts, TypingInTheFolderBoxOrThePresetBoxIsNoCommand)
{
    Rig rig(State::RowsIdle);
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));
    rig.window->ed_output()->setFocus();
    rig.window->ed_output()->clear();
    QTest::keyClicks(rig.window->ed_output(), QStringLiteral("IO S"));
    QTest::keyClick(rig.window->ed_output(), Qt::Key_Delete);
    EXPECT_EQ(rig.window->ed_output()->text(), QStringLiteral("IO S"));

    // In the preset box a letter picks a preset and Space opens the list.
    QComboBox* presets = rig.window->cb_format();
    presets->setFocus();
    presets->setCurrentIndex(0);
    QTest::keyClick(presets, Qt::Key_H);
    EXPECT_TRUE(presets->currentText().startsWith(QStringLiteral("H.264"))) << presets->currentText().toStdString();
    QTest::keyClicks(presets, QStringLiteral("IOS"));
    QTest::keyClick(presets, Qt::Key_Space);
    QCoreApplication::processEvents();  // where a key's command would run
    presets->hidePopup();
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));

    EXPECT_FALSE(rig.state().Previewing);
    EXPECT_EQ(rig.jobs().RowCount(), 2);
    EXPECT_EQ(rig.Cell(0, JobColumn::Span), QStringLiteral("00:00:00 - 00:01:40"));

    // Esc still stops a batch from there.
    rig.In(State::Converting, [&] {
        presets->setFocus();
        QTest::keyClick(presets, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_FALSE(rig.state().Converting);
    });
}

// Sends a drag over the window and drops it there; false when the window
// refused the drag.
bool DropUrls(Tfm_main& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(200, 250);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return enter.isAccepted();
}

bool Drop(Tfm_main& window, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return DropUrls(window, urls);
}

TEST(Drop, FilesAndAFolderAddRowsAsTheirCommandsDo)
{
    Rig rig(State::Empty);
    QTemporaryDir media;
    const QString folder = media.filePath(QStringLiteral("clips"));
    QDir(media.path()).mkpath(QStringLiteral("clips/inner.mov"));  // a folder: measured by its name
    QDir(folder).mkpath(QStringLiteral("deeper"));
    for (const char* name : {"one.mp4", "two.vob", "clips/c.AVI", "clips/note.txt", "clips/d.vob",
                             "clips/deeper/e.avi"}) {
        QFile file(media.filePath(QLatin1String(name)));
        file.open(QIODevice::WriteOnly);
    }
    const QString sep = QDir::separator();
    for (const char* name : {"one.mp4", "two.vob", "clips/c.AVI", "clips/deeper/e.avi"})
        rig.engine.durations.insert(QDir::toNativeSeparators(media.filePath(QLatin1String(name))), 30.0);

    EXPECT_TRUE(Drop(*rig.window, {media.filePath(QStringLiteral("one.mp4")), media.filePath(QStringLiteral("two.vob")),
                                   folder}));
    // Dropped files are taken whatever their extension; the folder gives its
    // listed extensions only, sub-folders not entered ("inner.mov" is
    // measured by its name and is too short).
    QStringList captions;
    for (int row = 0; row < rig.jobs().RowCount(); ++row)
        captions << rig.jobs().Caption(row);
    EXPECT_EQ(captions, QStringList({"one", "two", "c"}));
    EXPECT_EQ(rig.jobs().Entry(2).SourcePath, QDir::toNativeSeparators(folder) + sep + QStringLiteral("c.AVI"));
    EXPECT_EQ(rig.jobs().SelectedRow(), 0);
    ASSERT_EQ(rig.prompter.questions.size(), 1);
    EXPECT_TRUE(rig.prompter.questions[0].startsWith(QStringLiteral("inner.mov can not be supported")));
    EXPECT_TRUE(rig.object("convert").enabled_);

    rig.In(State::Converting, [&] {
        EXPECT_FALSE(Drop(*rig.window, {media.filePath(QStringLiteral("one.mp4"))}));
        EXPECT_EQ(rig.jobs().RowCount(), 3);
    });
}

// Activates a window again when the one it watches is hidden.
class ActivationReturner : public QObject {
public:
    explicit ActivationReturner(QWidget*& owner) : owner_(owner) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && owner_)
            owner_->activateWindow();
        return false;
    }

private:
    QWidget*& owner_;
};

TEST(Notification, ABatchEndingUnwatchedSaysHowItsRowsEnded)
{
    Rig rig(State::Empty);
    rig.AddRows({{"/src/a.avi", 10}, {"/src/b.avi", 10}, {"/src/c.avi", 10}, {"/src/d.avi", 10}});
    // When the completion hint closes, the activation goes back to the
    // window that had it, as a window manager gives it back (the offscreen
    // platform does not).
    QWidget* owner = nullptr;
    ActivationReturner returner(owner);
    rig.fm_hint->installEventFilter(&returner);
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    owner = &elsewhere;
    rig.engine.onStartEncode = [&](int index) {
        if (index == 1)
            rig.engine.plan = ScriptedVideoEngine::Plan::Fail;
        if (index == 2) {
            rig.engine.plan = ScriptedVideoEngine::Plan::Hang;
            QTimer::singleShot(10, rig.window.get(), [&] { rig.window->DoStopConvert(); });
        }
    };
    rig.window->RunCommand(QStringLiteral("convert"));
    EXPECT_EQ(rig.prompter.notifications,
              QStringList(QStringLiteral("Tevarro: conversion ended: 1 finished, 1 failed, 1 stopped, 1 not converted")));

    // Watched, the list says it all.
    rig.engine.onStartEncode = nullptr;
    rig.engine.plan = ScriptedVideoEngine::Plan::Succeed;
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));
    owner = rig.window.get();
    rig.window->RunCommand(QStringLiteral("convert"));
    EXPECT_EQ(rig.prompter.notifications.size(), 1);
}

// A file manager sends a Latin-1 "café" as %E9 in the URL: the row must name
// the file's own bytes, dropped alone or found in a dropped folder.
TEST(Drop, NamesThatAreNotUtf8KeepTheirBytes)
{
    Rig rig(State::Empty);
    QTemporaryDir media;
    const QByteArray base = LocalBytes(media.path());
    const QByteArray file = base + "/caf\xe9.mp4";
    const QByteArray folder = base + "/d\xe9mos";
    const QByteArray inner = folder + "/pr\xe8s.avi";
    // QTemporaryDir cannot remove names it cannot read.
    const auto cleanUp = qScopeGuard([&] {
        ::unlink(file.constData());
        ::unlink(inner.constData());
        ::rmdir(folder.constData());
    });
    ASSERT_EQ(mkdir(folder.constData(), 0700), 0);
    for (const QByteArray& name : {file, inner}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        rig.engine.durations.insert(FromLocalBytes(name), 30.0);
    }
    const auto url = [](const QByteArray& path) { return QUrl::fromEncoded("file://" + path.toPercentEncoding("/")); };
    EXPECT_TRUE(DropUrls(*rig.window, {url(file), url(folder)}));
    ASSERT_EQ(rig.jobs().RowCount(), 2);
    EXPECT_EQ(LocalBytes(rig.jobs().Entry(0).SourcePath), file);
    EXPECT_EQ(LocalBytes(rig.jobs().Entry(1).SourcePath), inner);
    EXPECT_TRUE(rig.prompter.questions.isEmpty());
}

}  // namespace
}  // namespace tevarro::testing
