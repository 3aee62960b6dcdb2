// The real Prompter: Qt's message boxes and dialogs, the desktop's
// notifications.
#pragma once

#include "shell/prompter.h"

#include <memory>

class QFileDialog;
class QWidget;

namespace tevarro {

// The real thing: Qt's message boxes and dialogs, QDesktopServices.
class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    bool AskInformationYesNo(const QString& text) override;
    bool AskConfirmYesNo(const QString& text) override;
    void Inform(const QString& text) override;
    void ReportFatal(const QString& text) override;
    QStringList ChooseFiles(const QList<FileFilter>& filters) override;
    QString RunFolderPicker(FolderPicker& picker) override;
    void OpenUrl(const QUrl& url, std::function<void()> notOpened = {}) override;
    void Notify(const QString& title, const QString& body) override;

private:
    QWidget* parent_;
};

// The open dialog as ChooseFiles runs it: several existing files, the
// filters in order with the first chosen, files and folders writable (so New
// Folder works).
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QList<FileFilter>& filters);

// Turns "*.avi;*.mpg;" into Qt name patterns that match any letter case
// ("*.[aA][vV][iI]"), as the Windows file dialog does.
QStringList CaseInsensitivePatterns(const QString& patterns);

}  // namespace tevarro
