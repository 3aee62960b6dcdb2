// The main window: it creates the ordinary controls, binds the skin, routes
// every skin click by the object's name, and hands each command and event to
// the piece that owns it (job list, preview, conversion, progress). It keeps
// the window's state; the logic lives in those pieces.
#pragma once

#include "app/settings.h"
#include "joblist/job_list.h"
#include "shell/shell_state.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace tevarro {

class Conversion;
struct BatchSummary;
class ISkin;
class ISkinControl;
class ISkinObject;
class PlayerPicker;
class PreviewSurface;
class Preview;
class Progress;
class Prompter;
class SourceAdder;
class Tfm_dir;
class Tfm_hint;
class VideoEngine;

struct ProgramOptions {
    QString programDir;    // where the skin file and the help folder lie
    QString settingsPath;  // the settings file
};

class Tfm_main : public QWidget {
    Q_OBJECT
public:
    using Operation = void (Tfm_main::*)();

    Tfm_main(ISkin& skin, VideoEngine& engine, Prompter& prompter, ProgramOptions options);
    ~Tfm_main() override;

    // The dialogs are created after the main window and reused.
    void AttachDialogs(Tfm_dir& dir, Tfm_hint& hint);

    // Set when start-up could not bind the skin; the text names the file and
    // what is wrong.
    const QString& StartupError() const { return startupError_; }

    // The operation a skin object's name selects, or nullptr: names compare
    // exactly, letter case included.
    static Operation RouteFor(const QString& name);
    // Whether the command of that name would have any effect now; its button
    // is enabled exactly then. False for a name that is no command.
    bool CommandApplies(const QString& name) const;
    // The key that gives the command of that name (also through another
    // name with the same operation), in the desktop's words; empty if none.
    static QString ShortcutTextFor(const QString& name);
    // Runs the command of that name, as a click or its key does, and brings
    // the buttons' enabled states up to date.
    void RunCommand(const QString& name);
    // Enables each command button exactly when its command applies.
    void UpdateCommandStates();
    // A stop signal (a logout, a kill) is closing the program: nobody may be
    // there to answer a box, so a failure at close goes to standard error.
    void SetStoppedBySignal();

    // Commands.
    void DoAddFiles();
    void DoAddFolder();
    void DoRemove();
    void DoClear();
    void DoPlay();
    void DoPause();
    void DoStopPlay();
    void DoMarkBegin();
    void DoMarkEnd();
    void DoStepBack();
    void DoStepForward();
    void DoConvert();
    void DoStopConvert();
    void DoChooseOutputFolder();
    void DoOpenWebsite();
    void DoOpenHelp();

    // Handlers.
    void FormShow();
    void Skin1Click(ISkinObject* Source);
    void ed_outputExit();
    void ed_outputKeyUp(int Key);
    void BindHintSkin();

    // The pieces and controls, for the window's own wiring and for tests.
    ShellState& State() { return state_; }
    JobList& Jobs() { return jobs_; }
    QTreeWidget* LV() const { return LV_; }
    PreviewSurface* VideoEdit1() const { return VideoEdit1_; }
    QComboBox* cb_format() const { return cb_format_; }
    QLineEdit* ed_output() const { return ed_output_; }
    PlayerPicker* player_picker() const { return playerPicker_; }
    Preview& Previewer() { return *preview_; }
    Progress& ProgressDisplay() { return *progress_; }
    Conversion& Batch() { return *conversion_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BindSkin();
    void FormCloseQuery();
    void ConnectEvents();
    void CreateShortcuts();
    void BatchEnded(const BatchSummary& summary);

    ISkin& Skin1_;
    VideoEngine& engine_;
    Prompter& prompter_;
    ProgramOptions options_;

    QTreeWidget* LV_;
    PreviewSurface* VideoEdit1_;
    QComboBox* cb_format_;
    QLineEdit* ed_output_;
    PlayerPicker* playerPicker_;  // the destination beside the output folder
    QWidget* batchNews_;  // what screen readers announce when a batch ends
    Tfm_dir* fm_dir_ = nullptr;
    Tfm_hint* fm_hint_ = nullptr;

    ShellState state_;
    SkinBindings skin_;
    JobList jobs_;
    Settings settings_;
    std::unique_ptr<SourceAdder> adder_;
    std::unique_ptr<Progress> progress_;
    std::unique_ptr<Preview> preview_;
    std::unique_ptr<Conversion> conversion_;

    // The command buttons the skin offers, by routing table row.
    std::vector<std::pair<QString, ISkinControl*>> commandButtons_;
    bool shown_ = false;
    bool enterPressedInBox_ = false;
    bool closing_ = false;  // the window is closing; the program quits
    bool stoppedBySignal_ = false;
    QString startupError_;
};

}  // namespace tevarro
