// Where Tevarro asks the user something or hands something to the desktop.
// The window never opens a message box or dialog itself; tests answer through
// a scripted Prompter. The window's floor has the real one (QtPrompter).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace tevarro {

struct FileFilter {
    QString description;  // shown as written
    QString patterns;     // "*.avi;*.mpg;", matched regardless of letter case
};

// The folder picker dialog as the list and the window use it. It is created
// once and reused; its caption stays as the last caller set it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;

    virtual void SetCaption(const QString& caption) = 0;
    virtual QString Caption() const = 0;
    // Shows the picker modally; the folder confirmed with Ok, else empty.
    virtual QString PickFolder() = 0;
};

class Prompter {
public:
    virtual ~Prompter() = default;

    // Information box (caption "Information") with Yes and No; Yes is the
    // default, Escape answers No. True for Yes.
    virtual bool AskInformationYesNo(const QString& text) = 0;
    // Confirmation box (caption "Confirm") with Yes and No, as above.
    virtual bool AskConfirmYesNo(const QString& text) = 0;
    // Information box (caption "Information") with a single OK.
    virtual void Inform(const QString& text) = 0;
    // A message about a failure that ends start-up (caption "Tevarro").
    virtual void ReportFatal(const QString& text) = 0;

    // The multi-file open dialog; an empty list when cancelled.
    virtual QStringList ChooseFiles(const QList<FileFilter>& filters) = 0;
    // Shows the folder picker modally and returns the folder it gave.
    virtual QString RunFolderPicker(FolderPicker& picker) = 0;

    // Hands an address or a local file to the desktop; no shell involved.
    // `notOpened` runs, at once or later from the event loop, when no program
    // took it.
    virtual void OpenUrl(const QUrl& url, std::function<void()> notOpened = {}) = 0;
    // A desktop notification that needs no answer; nothing when the desktop
    // offers none.
    virtual void Notify(const QString& title, const QString& body) = 0;
};

#include <functional>
}  // namespace tevarro
