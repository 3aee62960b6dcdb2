// Adding sources to the job list: files chosen in the open dialog, or every
// media file of one folder. Each candidate is measured by the video engine;
// one of two seconds or more becomes a row, any other leads to the
// unsupported-file prompt. UI thread; pending events are processed before each
// candidate so the window stays responsive and commands can run in between.
#pragma once

#include "shell/prompter.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tevarro {

class JobList;
class VideoEngine;
struct ShellState;

// The open dialog's filter entries, in order.
QList<FileFilter> OpenDialogFilters();
// The extensions taken from a folder, lower case, in the order tested.
const QStringList& FolderExtensions();

// The part of a name from its last "." to the end, provided that "." comes
// after the last separator; empty otherwise.
QString ExtensionOf(const QString& name);
// The last component of a path.
QString FileNameOf(const QString& path);

// The prompt for a file that cannot be added, and where its Yes leads.
QString UnsupportedFileMessage(const QString& name);
QUrl DownloadAddressFor(const QString& name);

class SourceAdder {
public:
    SourceAdder(ShellState& state, JobList& jobs, VideoEngine& engine, Prompter& prompter,
                FolderPicker& folderPicker);

    void DoAddFiles();
    void DoAddFolder();
    // Paths dropped on the window, in order: a file is added as a file
    // chosen in the open dialog, a folder as a folder chosen in the picker.
    void AddDropped(const QStringList& paths);

private:
    // False when the row cap ends the run.
    bool AddCandidate(const QString& path, const QString& name);
    bool AddFolderEntries(const QString& folder);
    void SelectAfterAdding();

    ShellState& state_;
    JobList& jobs_;
    VideoEngine& engine_;
    Prompter& prompter_;
    FolderPicker& fm_dir_;
};

}  // namespace tevarro
