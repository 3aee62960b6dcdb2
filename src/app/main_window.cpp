#include "app/main_window.h"

#include "app/dir/dir.h"
#include "app/hint.h"
#include "app/player_picker.h"
#include "app/preview_surface.h"
#include "app/track_menu.h"
#include "convert/conversion.h"
#include "convert/progress.h"
#include "engines/local_path.h"
#include "engines/presets.h"
#include "engines/skin.h"
#include "engines/video_engine.h"
#include "joblist/adding.h"
#include "preview/preview.h"
#include "shell/output_folder.h"
#include "shell/prompter.h"
#include "shell/web_addresses.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <array>
#include <cstdio>
#include <utility>

namespace tevarro {

namespace {

// What the commands' guards look at.
struct Now {
    const ShellState& state;
    const JobList& jobs;

    bool HasRows() const { return jobs.RowCount() > 0; }
    bool HasSelection() const { return jobs.SelectedRow() >= 0; }
    // The row the mark commands would write: the previewed one while a
    // preview runs (unless the list was cleared under it), else the selected.
    bool HasMarkRow() const
    {
        return state.Previewing ? state.PreviewRow < jobs.RowCount() : HasSelection();
    }
};

struct Route {
    const char* name;
    Tfm_main::Operation operation;
    // True when the operation would have any effect now: the negation of the
    // guards it returns at.
    bool (*applies)(const Now& now);
};

// The one routing table. "play" and "pause" come first; each name matches one
// row at most.
const std::array<Route, 17> kRoutes{{
    {"play", &Tfm_main::DoPlay,
     [](const Now& n) {
         return (n.state.Previewing && n.state.PreviewPaused)
             || (!n.state.Previewing && !n.state.Converting && n.HasRows());
     }},
    {"pause", &Tfm_main::DoPause, [](const Now& n) { return !n.state.Converting; }},
    {"addfile", &Tfm_main::DoAddFiles, [](const Now& n) { return !n.state.Converting; }},
    {"timestop", &Tfm_main::DoStopPlay, [](const Now& n) { return !n.state.Converting; }},
    {"addfolder", &Tfm_main::DoAddFolder, [](const Now& n) { return !n.state.Converting; }},
    {"remove", &Tfm_main::DoRemove,
     [](const Now& n) { return !n.state.Converting && !n.state.Previewing && n.HasSelection(); }},
    {"clear", &Tfm_main::DoClear, [](const Now& n) { return !n.state.Converting && n.HasRows(); }},
    {"begin", &Tfm_main::DoMarkBegin, [](const Now& n) { return !n.state.Converting && n.HasMarkRow(); }},
    {"end", &Tfm_main::DoMarkEnd, [](const Now& n) { return !n.state.Converting && n.HasMarkRow(); }},
    {"convert", &Tfm_main::DoConvert, [](const Now& n) { return n.HasRows() && !n.state.Converting; }},
    {"stop", &Tfm_main::DoStopConvert, [](const Now& n) { return !n.state.Previewing; }},
    {"playstop", &Tfm_main::DoStopPlay, [](const Now& n) { return !n.state.Converting; }},
    {"dir", &Tfm_main::DoChooseOutputFolder, [](const Now&) { return true; }},
    {"bardown", &Tfm_main::DoStepBack, [](const Now& n) { return n.HasRows() && n.HasSelection(); }},
    {"barup", &Tfm_main::DoStepForward, [](const Now& n) { return n.HasRows() && n.HasSelection(); }},
    {"website", &Tfm_main::DoOpenWebsite, [](const Now&) { return true; }},
    {"help", &Tfm_main::DoOpenHelp, [](const Now&) { return true; }},
}};

// The keys, beside the routing table: each gives the command of its name
// through RunCommand, exactly as a click on that button does.
struct Shortcut {
    const char* keys;             // QKeySequence's portable text
    const char* name;             // the command
    const char* whilePreviewing;  // the command while a preview runs, if another
};

const std::array<Shortcut, 15> kShortcuts{{
    {"Ctrl+O", "addfile", nullptr},
    {"Ctrl+Shift+O", "addfolder", nullptr},
    {"Del", "remove", nullptr},
    {"Ctrl+Shift+Del", "clear", nullptr},
    {"Space", "play", "pause"},  // starts a preview; pauses and resumes a running one
    {"S", "playstop", nullptr},
    {"I", "begin", nullptr},
    {"O", "end", nullptr},
    {"Ctrl+Left", "bardown", nullptr},
    {"Ctrl+Right", "barup", nullptr},
    {"Ctrl+Return", "convert", nullptr},
    {"Esc", "stop", nullptr},
    {"Ctrl+L", "dir", nullptr},
    {"F1", "help", nullptr},
    {"Ctrl+F1", "website", nullptr},
}};

// Tevarro only reads dropped files, so it takes every drop as a copy: a file
// manager that honours a proposed move would delete the user's file. A drag
// that offers no copy is refused.
bool AcceptAsCopy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// The news of a finished batch for screen readers: an invisible widget that
// they see as a notification and read out when it shows (Qt before 6.8 has
// no announcement event).
const QString kBatchNewsName = QStringLiteral("batchNews");

QAccessibleInterface* BatchNewsAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget") && object && object->isWidgetType()
        && object->objectName() == kBatchNewsName)
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

const QString kSkinFileName = QStringLiteral("mp3enc.dll");
const QString kHelpFile = QStringLiteral("help/brannock.chm");

template <class Interface>
Interface* Require(ISkinObject* object, const QString& skinFile, const QString& name, const char* kind)
{
    Interface* result = QueryInterface<Interface>(object);
    if (!result) {
        throw SkinError(QStringLiteral("The skin file %1 is not usable: its object \"%2\" is not a %3.")
                            .arg(QDir::toNativeSeparators(skinFile), name, QLatin1String(kind))
                            .toStdString());
    }
    return result;
}

}  // namespace

Tfm_main::Tfm_main(ISkin& skin, VideoEngine& engine, Prompter& prompter, ProgramOptions options)
    : QWidget(nullptr, Qt::Window | Qt::WindowMinimizeButtonHint),
      Skin1_(skin),
      engine_(engine),
      prompter_(prompter),
      options_(std::move(options)),
      LV_(new QTreeWidget(this)),
      VideoEdit1_(new PreviewSurface(this)),
      cb_format_(new QComboBox(this)),
      ed_output_(new QLineEdit(this)),
      playerPicker_(new PlayerPicker(this)),
      jobs_(LV_),
      settings_(options_.settingsPath)
{
    setObjectName(QStringLiteral("fm_main"));
    setWindowTitle(QStringLiteral("Tevarro"));
    setFixedSize(709, 446);

    LV_->setObjectName(QStringLiteral("LV"));
    JobList::SetUpView(LV_);

    cb_format_->setObjectName(QStringLiteral("cb_format"));
    // Lets the skin's style sheet size and colour the list's items.
    cb_format_->setItemDelegate(new QStyledItemDelegate(cb_format_));
    for (const Preset& preset : kPresets)
        cb_format_->addItem(QString::fromLatin1(preset.label));

    ed_output_->setObjectName(QStringLiteral("ed_output"));
    ed_output_->setFrame(false);
    ed_output_->installEventFilter(this);
    cb_format_->installEventFilter(this);

    // What screen readers call the ordinary controls (the skin draws their captions).
    LV_->setAccessibleName(QStringLiteral("Source files"));
    // A row's sound and subtitles, from its context menu: the mouse, the
    // menu key or Shift+F10.
    LV_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LV_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowTrackMenu(LV_, jobs_, engine_, pos); });
    auto* trackMenuKey = new QAction(LV_);
    trackMenuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    trackMenuKey->setShortcutContext(Qt::WidgetShortcut);
    LV_->addAction(trackMenuKey);
    connect(trackMenuKey, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = LV_->currentItem())
            ShowTrackMenu(LV_, jobs_, engine_, LV_->visualItemRect(item).center());
    });
    cb_format_->setAccessibleName(QStringLiteral("Preset"));
    ed_output_->setAccessibleName(QStringLiteral("Output folder"));
    VideoEdit1_->setAccessibleName(QStringLiteral("Preview"));
    static const bool newsInstalled = [] {
        QAccessible::installFactory(BatchNewsAccessible);
        return true;
    }();
    (void)newsInstalled;
    batchNews_ = new QWidget(this);
    batchNews_->setObjectName(kBatchNewsName);
    batchNews_->setGeometry(0, 0, 0, 0);
    batchNews_->hide();

    // Files dropped anywhere on the window are added, also over the list and
    // the folder box, which would otherwise take the drop themselves.
    setAcceptDrops(true);
    for (QWidget* control : {static_cast<QWidget*>(LV_), LV_->viewport(), static_cast<QWidget*>(ed_output_)})
        control->setAcceptDrops(false);
}

Tfm_main::~Tfm_main()
{
    // The list goes with the window's children, after this window's own
    // members; its last signals must not reach them.
    disconnect(LV_->model(), nullptr, this, nullptr);
    disconnect(LV_->selectionModel(), nullptr, this, nullptr);
}

void Tfm_main::AttachDialogs(Tfm_dir& dir, Tfm_hint& hint)
{
    fm_dir_ = &dir;
    fm_hint_ = &hint;
    adder_ = std::make_unique<SourceAdder>(state_, jobs_, engine_, prompter_, dir);
    progress_ = std::make_unique<Progress>(state_, jobs_, skin_, hint, [this] { BindHintSkin(); });
    preview_ = std::make_unique<Preview>(state_, jobs_, engine_, skin_, *VideoEdit1_);
    conversion_ = std::make_unique<Conversion>(
        state_, jobs_, engine_, *preview_, *progress_, prompter_, hint,
        BatchInputs{[this] { return ed_output_->text(); }, [this] { return cb_format_->currentIndex(); },
                    [this] { return playerPicker_->Chosen(); }});
    conversion_->SetObservers([this] { UpdateCommandStates(); },
                              [this](const BatchSummary& summary) { BatchEnded(summary); });
    ConnectEvents();
    CreateShortcuts();
    LV_->viewport()->installEventFilter(this);
}

void Tfm_main::ConnectEvents()
{
    connect(&Skin1_, &ISkin::OnClick, this, &Tfm_main::Skin1Click);
    connect(&Skin1_, &ISkin::OnMouseDown, this,
            [this](ISkinObject* source, int, int, int) { preview_->Skin1MouseDown(source); });
    connect(&Skin1_, &ISkin::OnMouseUp, this, [this](ISkinObject* source, int, int, int) {
        preview_->Skin1MouseUp(source);  // may restart, or end, a preview
        UpdateCommandStates();
    });
    connect(&Skin1_, &ISkin::OnScrollTrack, this,
            [this](ISkinObject* source, int) { preview_->Skin1ScrollTrack(source); });

    connect(&engine_, &VideoEngine::OnPlaying, this,
            [this](double iCurrent) { preview_->VideoEdit1Playing(iCurrent); });
    connect(&engine_, &VideoEngine::OnProcessing, this,
            [this](double iCurPos, double iDuration) { progress_->VideoEdit1Processing(iCurPos, iDuration); });
    connect(&engine_, &VideoEngine::OnComplete, this, [this] { conversion_->VideoEdit1Complete(); });
    connect(&engine_, &VideoEngine::OnPreviewFrame, VideoEdit1_, &PreviewSurface::ShowFrame);

    // The buttons follow the list and its selection.
    QAbstractItemModel* model = LV_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &Tfm_main::UpdateCommandStates);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &Tfm_main::UpdateCommandStates);
    connect(model, &QAbstractItemModel::modelReset, this, &Tfm_main::UpdateCommandStates);
    connect(LV_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Tfm_main::UpdateCommandStates);
}

void Tfm_main::CreateShortcuts()
{
    for (const Shortcut& row : kShortcuts) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(row.keys)), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        // The command runs from the event loop, after the key's handling has
        // returned, as a key on a focused button does.
        connect(
            shortcut, &QShortcut::activated, this,
            [this, &row] {
                const bool other = row.whilePreviewing && state_.Previewing;
                RunCommand(QLatin1String(other ? row.whilePreviewing : row.name));
            },
            Qt::QueuedConnection);
    }
}

QString Tfm_main::ShortcutTextFor(const QString& name)
{
    const Operation operation = RouteFor(name);
    if (!operation)
        return {};
    for (const Shortcut& row : kShortcuts) {
        for (const char* command : {row.name, row.whilePreviewing}) {
            if (command && RouteFor(QLatin1String(command)) == operation)
                return QKeySequence(QLatin1String(row.keys)).toString(QKeySequence::NativeText);
        }
    }
    return {};
}

bool Tfm_main::CommandApplies(const QString& name) const
{
    const Now now{state_, jobs_};
    for (const Route& route : kRoutes) {
        if (name == QLatin1String(route.name))
            return route.applies(now);
    }
    return false;
}

void Tfm_main::UpdateCommandStates()
{
    for (const auto& [name, control] : commandButtons_)
        control->SetEnabled(CommandApplies(name));
}

void Tfm_main::RunCommand(const QString& name)
{
    if (const Operation operation = RouteFor(name))
        (this->*operation)();
    UpdateCommandStates();
}

void Tfm_main::BatchEnded(const BatchSummary& summary)
{
    UpdateCommandStates();
    // A batch the closing window stopped is no news: the program is quitting.
    if (closing_)
        return;
    QString outcome = QStringLiteral("%1 finished, %2 failed, %3 stopped")
                          .arg(summary.finished)
                          .arg(summary.failed)
                          .arg(summary.stopped);
    if (summary.notConverted > 0)
        outcome += QStringLiteral(", %1 not converted").arg(summary.notConverted);
    // Screen readers say it wherever the user is; shown anew for each batch.
    batchNews_->hide();
    batchNews_->setAccessibleName(QStringLiteral("Conversion ended: ") + outcome);
    batchNews_->show();
    // Someone working in another program learns that the batch is over. The
    // window counts as watched while it or one of its dialogs (the hint that
    // has just closed, a message box) is the active window.
    bool watched = false;
    for (const QWidget* window = QApplication::activeWindow(); window && !watched; window = window->parentWidget())
        watched = window == this;
    if (!watched)
        prompter_.Notify(QStringLiteral("Tevarro: conversion ended"), outcome);
}

void Tfm_main::dragEnterEvent(QDragEnterEvent* event)
{
    // Local files only, and never into a running batch: the cursor says no.
    if (!state_.Converting && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                AcceptAsCopy(event);
                return;
            }
        }
    }
    event->ignore();
}

void Tfm_main::dragMoveEvent(QDragMoveEvent* event)
{
    if (state_.Converting)
        event->ignore();
    else
        AcceptAsCopy(event);
}

void Tfm_main::dropEvent(QDropEvent* event)
{
    if (state_.Converting || !adder_) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths << LocalFileOfUrl(url);
    }
    if (!AcceptAsCopy(event))
        return;
    adder_->AddDropped(paths);
    UpdateCommandStates();
}

void Tfm_main::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void Tfm_main::FormShow()
{
    settings_.LoadSettings(*ed_output_, *cb_format_);
    settings_.LoadTrackLanguages(state_.PreferredAudio, state_.PreferredSubtitles);
    state_.Previewing = false;
    state_.Converting = false;
    state_.FollowPlayback = false;
    state_.PreviewPaused = false;
    try {
        BindSkin();
    } catch (const SkinError& error) {
        startupError_ = QString::fromStdString(error.what());
        return;
    }
    LV_->setGeometry(26, 150, 348, 232);
    VideoEdit1_->setGeometry(404, 245, 214, 149);
    VideoEdit1_->hide();
    cb_format_->setGeometry(387, 214, 248, 21);
    ed_output_->setGeometry(390, 175, 212, 16);
    playerPicker_->Box()->setGeometry(506, 151, 130, 18);
    // A player's root typed as the output folder is offered as a player too.
    playerPicker_->SetExtraRoots({ed_output_->text()});
    for (QWidget* control : {static_cast<QWidget*>(LV_), static_cast<QWidget*>(VideoEdit1_),
                             static_cast<QWidget*>(cb_format_), static_cast<QWidget*>(ed_output_),
                             static_cast<QWidget*>(playerPicker_->Box())})
        control->raise();
    state_.OutputFolder = ed_output_->text();
    LV_->setFocus();  // the keyboard starts in the list

    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void Tfm_main::BindSkin()
{
    const QString skinFile = QDir(options_.programDir).filePath(kSkinFileName);
    Skin1_.LoadSkin(skinFile);
    Skin1_.ApplySkin(this);
    Skin1_.ApplySkinByName(this, QStringLiteral("ipod"));

    // Each object is found anew on the window's form, as the skin gives it.
    const auto find = [&](const char* name) {
        ISkinObject* form = Skin1_.GetSkinForm(this);
        ISkinObject* object = form ? form->FindObject(QLatin1String(name)) : nullptr;
        if (!object) {
            throw SkinError(QStringLiteral("The skin file %1 is not usable: the form \"ipod\" has no object \"%2\".")
                                .arg(QDir::toNativeSeparators(skinFile), QLatin1String(name))
                                .toStdString());
        }
        return object;
    };
    const auto bindText = [&](const char* name, ISkinText*& text, ISkinElement*& element) {
        ISkinObject* object = find(name);
        text = Require<ISkinText>(object, skinFile, QLatin1String(name), "text");
        element = Require<ISkinElement>(object, skinFile, QLatin1String(name), "element");
    };
    bindText("time", skin_.timeText, skin_.timeElement);
    bindText("begintime", skin_.begintimeText, skin_.begintimeElement);
    bindText("endtime", skin_.endtimeText, skin_.endtimeElement);
    ISkinObject* bar = find("bar");
    skin_.barScrollBar = Require<ISkinScrollBar>(bar, skinFile, QStringLiteral("bar"), "scroll bar");
    skin_.barElement = Require<ISkinElement>(bar, skinFile, QStringLiteral("bar"), "element");
    bindText("pbpos", skin_.pbposText, skin_.pbposElement);
    skin_.pbElement = Require<ISkinElement>(find("pb"), skinFile, QStringLiteral("pb"), "element");

    skin_.pbElement->GetRect(state_.ProgressRect);
    progress_->ShowProgress(0);
    ShowText(skin_.pbposText, skin_.pbposElement, QString());

    // The command buttons: enabled by their guards, their keys in the tips.
    commandButtons_.clear();
    ISkinObject* form = Skin1_.GetSkinForm(this);
    for (const Route& route : kRoutes) {
        const QString name = QLatin1String(route.name);
        if (auto* control = QueryInterface<ISkinControl>(form ? form->FindObject(name) : nullptr)) {
            control->SetShortcutText(ShortcutTextFor(name));
            commandButtons_.emplace_back(name, control);
        }
    }
    UpdateCommandStates();
}

void Tfm_main::BindHintSkin()
{
    ISkinText* sregisterText = nullptr;
    ISkinElement* sregisterElement = nullptr;
    ISkinText* shintText = nullptr;
    ISkinElement* shintElement = nullptr;
    try {
        Skin1_.ApplySkinByName(fm_hint_, QStringLiteral("register"));
        if (ISkinObject* form = Skin1_.GetSkinForm(fm_hint_)) {
            ISkinObject* sregister = form->FindObject(QStringLiteral("Sregister"));
            sregisterText = QueryInterface<ISkinText>(sregister);
            sregisterElement = QueryInterface<ISkinElement>(sregister);
            ISkinObject* shint = form->FindObject(QStringLiteral("Shint"));
            shintText = QueryInterface<ISkinText>(shint);
            shintElement = QueryInterface<ISkinElement>(shint);
        }
    } catch (const SkinError&) {
        // Without its skin form the hint still shows, only undecorated.
    }
    fm_hint_->BindObjects(sregisterText, sregisterElement, shintText, shintElement);
}

Tfm_main::Operation Tfm_main::RouteFor(const QString& name)
{
    for (const Route& route : kRoutes) {
        if (name == QLatin1String(route.name))
            return route.operation;
    }
    return nullptr;
}

void Tfm_main::Skin1Click(ISkinObject* Source)
{
    if (!Source)
        return;
    RunCommand(Source->GetName());
}

void Tfm_main::DoAddFiles() { adder_->DoAddFiles(); }
void Tfm_main::DoAddFolder() { adder_->DoAddFolder(); }
void Tfm_main::DoPlay() { preview_->DoPlay(); }
void Tfm_main::DoPause() { preview_->DoPause(); }
void Tfm_main::DoStopPlay() { preview_->DoStopPlay(); }
void Tfm_main::DoMarkBegin() { preview_->DoMarkBegin(); }
void Tfm_main::DoMarkEnd() { preview_->DoMarkEnd(); }
void Tfm_main::DoStepBack() { preview_->DoStepBack(); }
void Tfm_main::DoStepForward() { preview_->DoStepForward(); }
void Tfm_main::DoConvert() { conversion_->DoConvert(); }
void Tfm_main::DoStopConvert() { conversion_->DoStopConvert(); }

void Tfm_main::DoRemove()
{
    if (state_.Converting || state_.Previewing)
        return;
    jobs_.RemoveSelected();
}

void Tfm_main::DoClear()
{
    if (state_.Converting || jobs_.RowCount() == 0)
        return;
    if (prompter_.AskConfirmYesNo(
            QStringLiteral("Are you sure to remove all the files from filelist?\rNot delete from your computer.")))
        jobs_.DeleteAllRows();
}

void Tfm_main::DoChooseOutputFolder()
{
    const QString chosen = prompter_.RunFolderPicker(*fm_dir_);
    if (!chosen.isEmpty())
        ed_output_->setText(chosen);
}

void Tfm_main::DoOpenWebsite()
{
    const QString address = QLatin1String(kHomePage);
    prompter_.OpenUrl(QUrl(address), [this, window = QPointer<Tfm_main>(this), address] {
        if (window)
            prompter_.Inform(QStringLiteral("No web browser could be started. The home page is %1").arg(address));
    });
}

void Tfm_main::DoOpenHelp()
{
    const QString helpFile = QDir::toNativeSeparators(QDir(options_.programDir).filePath(kHelpFile));
    prompter_.OpenUrl(QUrl::fromLocalFile(helpFile), [this, window = QPointer<Tfm_main>(this), helpFile] {
        if (window)
            prompter_.Inform(QStringLiteral("No program could be started to show the help file %1").arg(helpFile));
    });
}

void Tfm_main::ed_outputExit()
{
    CheckOutputFolder(*ed_output_, state_.OutputFolder, prompter_);
    playerPicker_->SetExtraRoots({ed_output_->text()});
}

void Tfm_main::ed_outputKeyUp(int Key)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        CheckOutputFolder(*ed_output_, state_.OutputFolder, prompter_);
}

bool Tfm_main::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LV_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // After the list has settled its selection for this click.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            QMetaObject::invokeMethod(this, [this] { preview_->LVClick(); }, Qt::QueuedConnection);
    } else if (watched == ed_output_ && event->type() == QEvent::FocusOut) {
        // Leaving the box for another control of this window; another window
        // coming up (a message box, a menu) is not leaving it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            ed_outputExit();
    } else if (watched == cb_format_ && event->type() == QEvent::ShortcutOverride) {
        // The preset box keeps its plain printable keys: Space opens it, a
        // letter picks a preset. Esc and keys with Ctrl still give commands.
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && text.size() == 1 && text[0].isPrint())
            event->accept();
    } else if (watched == ed_output_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        enterPressedInBox_ = key == Qt::Key_Return || key == Qt::Key_Enter;
    } else if (watched == ed_output_ && event->type() == QEvent::KeyRelease) {
        // Only the release of an Enter pressed in the box: the Enter that
        // closed a message box is released here after it has gone.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && enterPressedInBox_) {
            enterPressedInBox_ = false;
            ed_outputKeyUp(key->key());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Tfm_main::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    event->accept();
}

void Tfm_main::FormCloseQuery()
{
    closing_ = true;
    if (state_.Converting)
        DoStopConvert();
    if (state_.Previewing)
        DoStopPlay();
    if (!startupError_.isEmpty() || !shown_)
        return;
    QString reason;
    if (settings_.SaveSettings(*ed_output_, *cb_format_, reason))
        return;
    if (stoppedBySignal_) {
        // Nobody may be there to answer a box (a logout waits for the
        // program to end): the reason goes to standard error.
        std::fprintf(stderr, "Tevarro: the output folder and preset were not saved: %s\n",
                     reason.toLocal8Bit().constData());
        std::fflush(stderr);
    } else {
        prompter_.Inform(QStringLiteral("Unable to write to %1").arg(QLatin1String(kSettingsFileName)));
    }
}

void Tfm_main::SetStoppedBySignal()
{
    stoppedBySignal_ = true;
}

}  // namespace tevarro
