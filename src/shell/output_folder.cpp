/*
 * Checks and creates the output folder using the file name's local bytes and POSIX calls.
 * EnsureFolder creates at most one missing level and lets a final stat decide. CanWriteInto tests
 * writability by creating and deleting a probe file. CheckOutputFolder applies the typed folder
 * only when EnsureFolder succeeds.
 */
#include "shell/output_folder.h"

#include "shell/prompter.h"
#include "engines/local_path.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tevarro {

bool EnsureFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // By the file system's bytes: Qt would name another folder when the name
    // is not UTF-8.
    const QByteArray bytes = LocalBytes(folder);
    struct stat st {};
    if (stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    // The result of mkdir is not checked. The stat afterwards decides, so a name taken by a plain
    // file still gives false.
    mkdir(bytes.constData(), 0777);
    return stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanWriteInto(const QString& folder)
{
    QByteArray probe = LocalBytes(folder) + "/.tevarro-XXXXXX";
    // mkstemp replaces the XXXXXX in the buffer itself, which is why a writable copy is passed.
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    close(fd);
    // The probe is removed, so a successful check leaves nothing in the folder.
    unlink(probe.constData());
    return true;
}

void CheckOutputFolder(QLineEdit& ed_output, QString& OutputFolder, Prompter& prompter)
{
    const QString typed = ed_output.text();
    if (EnsureFolder(typed)) {
        OutputFolder = typed;
        return;
    }
    prompter.Inform(QLatin1String(kCantCreateFolder));
    // On failure, the box goes back to the folder still in effect.
    ed_output.setText(OutputFolder);
}

}  // namespace tevarro
