/*
 * Adds source files to the job list from three entry points: the open dialog, a folder picker and
 * a drop of paths, none of which does anything while a conversion runs. Each candidate goes
 * through AddCandidate, which asks the engine for the file's length and adds a row named after the
 * file without its extension, or else offers a download page for a missing decoder. AddCandidate
 * returns false only when the list is full, which stops the current batch. After a batch the first
 * row is selected when no row is.
 */
#include "joblist/adding.h"

#include "convert/row_job.h"
#include "engines/local_path.h"
#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "shell/shell_state.h"
#include "shell/web_addresses.h"

#include <QCoreApplication>
#include <QDir>

namespace tevarro {

namespace {

// On Windows a drive colon also ends a folder part, so "C:clip.avi" has the file name "clip.avi".
bool IsSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/');
#else
    return c == QLatin1Char('/');
#endif
}

// Lets the UI handle waiting events before each probe, which may block for a while.
void ProcessPendingEventsTwice()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

// Offered in this order; the first entry is the default and the last lets any file through.
QList<FileFilter> OpenDialogFilters()
{
    return {
        {QStringLiteral("All Support Format"),
         QStringLiteral("*.avi;*.mpg;*.mpeg;*.wmv;*.asf;*.asx;*.mov;*.dat;*.qt;*.vob;*.3gp;*.mp4;*.rm;*.rmvb;*.ram;")},
        {QStringLiteral("WMV Format(*.wmv;*.asf;*.asx;)"), QStringLiteral("*.wmv;*.asf;*.asx;")},
        {QStringLiteral("MPEG Format(*.mpg;*.mpeg;)"), QStringLiteral("*.mpg;*.mpeg;")},
        {QStringLiteral("AVI Format(*.avi;)"), QStringLiteral("*.avi;")},
        {QStringLiteral("Quick Time Format(*.qt;*.mov;)"), QStringLiteral("*.qt;*.mov;")},
        {QStringLiteral("VCD Format(*.dat;)"), QStringLiteral("*.dat;")},
        {QStringLiteral("MP4 Format(*.mp4)"), QStringLiteral("*.mp4;")},
        {QStringLiteral("DVD Format(*.vob)"), QStringLiteral("*.vob;")},
        {QStringLiteral("3GP Format(*.3gp)"), QStringLiteral("*.3gp;")},
        {QStringLiteral("RM Format(*.rm;*.rmvb;*.ram;)"), QStringLiteral("*.rm;*.rmvb;*.ram;")},
        {QStringLiteral("All File(*.*)"), QStringLiteral("*.*;")},
    };
}

// Matched after AsciiLower, so ".MP4" counts; ".dat", ".vob" and ".ram" are offered by the dialog
// but are not taken from folders.
const QStringList& FolderExtensions()
{
    static const QStringList extensions{
        QStringLiteral(".wmv"), QStringLiteral(".mpeg"), QStringLiteral(".asf"), QStringLiteral(".asx"),
        QStringLiteral(".mov"), QStringLiteral(".qt"),   QStringLiteral(".avi"), QStringLiteral(".mpg"),
        QStringLiteral(".3gp"), QStringLiteral(".mp4"),  QStringLiteral(".rm"),  QStringLiteral(".rmvb"),
    };
    return extensions;
}

// Scans backwards and keeps the dot: "a.tar.mp4" gives ".mp4"; a dot only inside a folder name, as
// in "C:\x.y\clip", gives an empty string.
QString ExtensionOf(const QString& name)
{
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (name[i] == QLatin1Char('.'))
            return name.mid(i);
        if (IsSeparator(name[i]))
            break;
    }
    return {};
}

// A path ending in a separator yields an empty name.
QString FileNameOf(const QString& path)
{
    qsizetype i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1]))
        --i;
    return path.mid(i);
}

namespace {

// Lower-cases the ASCII letters A to Z only, as the extension rule says.
QString AsciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return result;
}

}  // namespace

QString UnsupportedFileMessage(const QString& name)
{
    return name
           + QStringLiteral(" can not be supported, this problem may be solved by download and install "
                            "free video encode and reinstall our software . Will you download it?");
}

// Any extension other than the three Windows Media ones, none included, gets the second address.
QUrl DownloadAddressFor(const QString& name)
{
    const QString extension = AsciiLower(ExtensionOf(name));
    if (extension == QStringLiteral(".wmv") || extension == QStringLiteral(".asx")
        || extension == QStringLiteral(".asf"))
        return QUrl(QString::fromLatin1(kMakerSite) + QStringLiteral("/download/wmfdist.exe"));
    return QUrl(QString::fromLatin1(kQuickTimeSite) + QStringLiteral("/quicktime/download"));
}

SourceAdder::SourceAdder(ShellState& state, JobList& jobs, VideoEngine& engine, Prompter& prompter,
                         FolderPicker& folderPicker)
    : state_(state), jobs_(jobs), engine_(engine), prompter_(prompter), fm_dir_(folderPicker)
{
}

// Returns true also when the file is refused, so the batch goes on to the next one.
bool SourceAdder::AddCandidate(const QString& path, const QString& name)
{
    ProcessPendingEventsTwice();
    // Stops once RowCount reaches kMaxRows.
    if (jobs_.RowCount() > kMaxRows - 1)
        return false;
    const double duration = engine_.GetMediaDuration(path);
    if (duration >= kShortestSource) {
        const QString extension = ExtensionOf(name);
        // Strips the extension as ExtensionOf found it, so "Clip.MP4" becomes "Clip" with the case
        // kept.
        jobs_.AddRow(path, name.left(name.size() - extension.size()), duration);
    } else if (prompter_.AskInformationYesNo(UnsupportedFileMessage(name))) {
        prompter_.OpenUrl(DownloadAddressFor(name));
    }
    return true;
}

// Leaves an existing selection as it is.
void SourceAdder::SelectAfterAdding()
{
    if (jobs_.RowCount() > 0 && jobs_.SelectedRow() < 0)
        jobs_.SelectRow(0);
}

void SourceAdder::DoAddFiles()
{
    if (state_.Converting)
        return;
    const QStringList files = prompter_.ChooseFiles(OpenDialogFilters());
    if (files.isEmpty())
        return;
    for (const QString& file : files) {
        const QString path = QDir::toNativeSeparators(file);
        if (!AddCandidate(path, FileNameOf(path)))
            break;
    }
    SelectAfterAdding();
}

void SourceAdder::DoAddFolder()
{
    if (state_.Converting)
        return;
    fm_dir_.SetCaption(QStringLiteral("File Directory"));
    const QString folder = prompter_.RunFolderPicker(fm_dir_);
    if (folder.isEmpty())
        return;
    AddFolderEntries(folder);
    SelectAfterAdding();
}

bool SourceAdder::AddFolderEntries(const QString& folder)
{
    // Every entry, hidden and system ones and sub-folders too (not entered),
    // in the order the file system gives them.
    for (const QString& name : LocalFolderEntries(folder)) {
        // Entries without a listed extension, sub-folders among them, are skipped without being
        // probed.
        if (!FolderExtensions().contains(AsciiLower(ExtensionOf(name))))
            continue;
        if (!AddCandidate(folder + QDir::separator() + name, name))
            return false;
    }
    return true;
}

void SourceAdder::AddDropped(const QStringList& paths)
{
    if (state_.Converting)
        return;
    for (const QString& dropped : paths) {
        // cleanPath first drops trailing separators and "..", so FileNameOf gets a real name.
        const QString path = QDir::toNativeSeparators(QDir::cleanPath(dropped));
        // A dropped folder adds its direct entries only; a false from either path ends the whole
        // drop.
        const bool more = IsLocalFolder(path) ? AddFolderEntries(path) : AddCandidate(path, FileNameOf(path));
        if (!more)
            break;
    }
    SelectAfterAdding();
}

}  // namespace tevarro
