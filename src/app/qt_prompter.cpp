/*
 * Implements the prompter with Qt. Message boxes and the non-native open-file dialog run modally
 * over the given parent or the active window. Their name filters match letters in any case. On
 * Unix desktops other than macOS, addresses open through xdg-open, so a failure to open can be
 * reported. Notifications go through the freedesktop D-Bus service or, lacking it, a tray balloon.
 * Boxes and dialogs return the user's answer; OpenUrl and Notify return without waiting.
 */
#include "app/qt_prompter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#ifdef TEVARRO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace tevarro {

namespace {

// Boxes sit over the window that asked, or the active one.
QWidget* Owner(QWidget* parent)
{
    return parent ? parent : QApplication::activeWindow();
}

bool AskYesNo(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Yes | QMessageBox::No, Owner(parent));
    // Enter picks Yes and Escape picks No, so dismissing the box counts as No.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool QtPrompter::AskInformationYesNo(const QString& text)
{
    return AskYesNo(parent_, QMessageBox::Information, QStringLiteral("Information"), text);
}

bool QtPrompter::AskConfirmYesNo(const QString& text)
{
    return AskYesNo(parent_, QMessageBox::Question, QStringLiteral("Confirm"), text);
}

void QtPrompter::Inform(const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
                    Owner(parent_));
    box.exec();
}

void QtPrompter::ReportFatal(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tevarro"), text, QMessageBox::Ok,
                    Owner(parent_));
    box.exec();
}

QStringList CaseInsensitivePatterns(const QString& patterns)
{
    QStringList result;
    // Empty pieces, such as the one after the trailing semicolon in "*.avi;*.mpg;", are dropped.
    for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // "*.*" means every file on Windows, also one without a dot.
        if (pattern == QStringLiteral("*.*")) {
            result << QStringLiteral("*");
            continue;
        }
        QString folded;
        for (const QChar c : pattern) {
            // Only letters with two case forms are bracketed: "*.Mp4" becomes "*.[mM][pP]4", while
            // digits, dots and stars pass as they are.
            if (c.isLetter() && c.toLower() != c.toUpper())
                folded += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
            else
                folded += c;
        }
        result << folded;
    }
    return result;
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QList<FileFilter>& filters)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The descriptions carry their own pattern text, so Qt's is hidden.
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    QStringList nameFilters;
    // Each filter reads as its description followed by its folded patterns in parentheses, e.g.
    // "Videos (*.[aA][vV][iI] *.[mM][pP][gG])".
    for (const FileFilter& filter : filters)
        nameFilters << filter.description + QStringLiteral(" (")
                           + CaseInsensitivePatterns(filter.patterns).join(QLatin1Char(' '))
                           + QLatin1Char(')');
    dialog->setNameFilters(nameFilters);
    if (!nameFilters.isEmpty())
        dialog->selectNameFilter(nameFilters.first());
    return dialog;
}

QStringList QtPrompter::ChooseFiles(const QList<FileFilter>& filters)
{
    const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(Owner(parent_), filters);
    // Cancelling or closing the dialog gives an empty list.
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}

QString QtPrompter::RunFolderPicker(FolderPicker& picker)
{
    return picker.PickFolder();
}

void QtPrompter::OpenUrl(const QUrl& url, std::function<void()> notOpened)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // xdg-open tells by its exit status whether a program took the address
    // (3 or 4 when none did); Qt's own opener starts it and does not wait to
    // hear. It runs beside the window and is not waited for.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        // Parented to the application rather than a window, so it outlives this call; it deletes
        // itself once either outcome below arrives.
        auto* process = new QProcess(qApp);
        process->setProgram(opener);
        // A local file is passed as its path, anything else as the fully encoded address.
        process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // Each run reaches this once: through finished when the program ran, or through
        // errorOccurred when it never started, since finished does not come then.
        const auto ended = [process, notOpened](bool opened) {
            if (!opened && notOpened)
                notOpened();
            process->deleteLater();
        };
        QObject::connect(process, &QProcess::finished, process, [ended](int code, QProcess::ExitStatus status) {
            // Only exit code 0 after a normal exit counts as opened; a crash or any other code,
            // such as 3 or 4, runs notOpened.
            ended(status == QProcess::NormalExit && code == 0);
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                ended(false);
        });
        process->start();
        return;
    }
#endif
    // Without xdg-open, or on other systems, Qt's opener answers at once, so notOpened runs before
    // this returns.
    if (!QDesktopServices::openUrl(url) && notOpened)
        notOpened();
}

void QtPrompter::Notify(const QString& title, const QString& body)
{
#ifdef TEVARRO_HAVE_DBUS
    // The freedesktop notification service, when the session has one; the
    // call is sent without waiting for its answer.
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connected session bus there is no service to ask, and the tray balloon below is
    // used.
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    // Running, or started by the bus on the first call.
    if (daemon
        && (daemon->isServiceRegistered(service).value()
            || daemon->activatableServiceNames().value().contains(service))) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                           service, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.tevarro.Tevarro"));
        // Notify's arguments in order: application name, replaces-id 0 for a new notification,
        // icon name, summary, body, no actions, hints, and expire timeout -1 for the server's
        // default.
        call << QStringLiteral("Tevarro") << 0u << QStringLiteral("tevarro") << title << body << QStringList()
             << hints << -1;
        // send returns without waiting for the server's reply, so the tray is never tried once the
        // service was found.
        bus.send(call);
        return;
    }
#endif
    // Elsewhere a tray balloon, where the desktop has a tray that shows them.
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        // One tray icon for the whole process, made on first use and parented to the application;
        // later notifications reuse it.
        static QSystemTrayIcon* tray = nullptr;
        if (!tray) {
            QIcon icon = QApplication::windowIcon();
            // When the application has no window icon, the style's media-play icon is used, so the
            // tray icon always has one.
            if (icon.isNull())
                icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
            tray = new QSystemTrayIcon(icon, qApp);
            tray->show();
        }
        tray->showMessage(title, body);
    }
}

}  // namespace tevarro
