/*
 * Keeps the output folder and the chosen preset in an INI file under section "iPod", and reads the
 * preferred track languages from section "Tracks". LoadSettings opens the file and keeps it open
 * for LoadTrackLanguages. SaveSettings writes both keys, opening the file if none is held, and
 * releases it on success, so a later load opens it afresh.
 */
#include "app/settings.h"

#include "engines/presets.h"
#include "shell/prompter.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>

namespace tevarro {

namespace {

const QString kSection = QStringLiteral("iPod");
const QString kOutputKey = QStringLiteral("output");
const QString kFormatKey = QStringLiteral("format");
constexpr int kLongestOutputText = 2047;

// Why a file that could not be written is not writable, in the system's words.
QString WhyNotWritable(const QString& path)
{
    // Gives the reason for a failed write: a folder in the way, else the error from opening the
    // file for appending, else a general message when even that open works.
    if (QFileInfo(path).isDir())
        return QStringLiteral("a folder has that name");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    return QStringLiteral("the file could not be written");
}

}  // namespace

QString DefaultSettingsPath()
{
#ifdef Q_OS_WIN
    const QString folder = QString::fromLocal8Bit(qgetenv("WINDIR"));
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir(folder).filePath(QLatin1String(kSettingsFileName));
}

QString DefaultOutputFolder()
{
    return QDir::toNativeSeparators(QDir::home().filePath(QStringLiteral("My PSP")));
}

void Settings::LoadSettings(QLineEdit& ed_output, QComboBox& cb_format)
{
    SettingsFile_ = std::make_unique<IniFile>(path_);
    // A stored folder longer than 2047 characters is cut to its first 2047.
    ed_output.setText(SettingsFile_->ReadString(kSection, kOutputKey, DefaultOutputFolder()).left(kLongestOutputText));
    const int format = SettingsFile_->ReadInteger(kSection, kFormatKey, kDefaultPreset);
    // A stored index outside the box, e.g. 9 when it holds 5 presets, or a negative one, leaves
    // nothing selected (-1).
    cb_format.setCurrentIndex(format >= 0 && format < cb_format.count() ? format : -1);
}

void Settings::LoadTrackLanguages(QString& audio, QString& subtitles) const
{
    const QString section = QStringLiteral("Tracks");
    // Before LoadSettings, or after a successful save, no file is held, so both languages come
    // back empty.
    audio = SettingsFile_ ? SettingsFile_->ReadString(section, QStringLiteral("audio"), {}).trimmed() : QString();
    subtitles = SettingsFile_ ? SettingsFile_->ReadString(section, QStringLiteral("subtitles"), {}).trimmed() : QString();
}

bool Settings::SaveSettings(const QLineEdit& ed_output, const QComboBox& cb_format, QString& reason)
{
    if (!SettingsFile_)
        SettingsFile_ = std::make_unique<IniFile>(path_);
    // The folder that holds the file may not exist yet on a fresh account.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // The format is written only once the output folder was; the first failure skips the second
    // write.
    if (!SettingsFile_->WriteString(kSection, kOutputKey, ed_output.text())
        || !SettingsFile_->WriteInteger(kSection, kFormatKey, cb_format.currentIndex())) {
        reason = QStringLiteral("unable to write to %1: %2")
                     .arg(QDir::toNativeSeparators(path_), WhyNotWritable(path_));
        return false;
    }
    // Released only on success; after a failure the file stays held for the next attempt.
    SettingsFile_.reset();
    return true;
}

}  // namespace tevarro
