// The settings file: the output folder and the preset survive from one run to
// the next in "quillmoor.ini", section "iPod". Read once at start-up, written
// once at close.
#pragma once

#include "app/ini_file.h"

#include <QString>
#include <memory>

class QComboBox;
class QLineEdit;

namespace tevarro {

inline constexpr const char* kSettingsFileName = "quillmoor.ini";

// "quillmoor.ini" in the user's configuration folder (~/.config on Linux).
QString DefaultSettingsPath();
// "My PSP" in the user's home folder.
QString DefaultOutputFolder();

class Settings {
public:
    explicit Settings(QString path) : path_(std::move(path)) {}

    // Fills the output folder box and selects the stored preset; a stored
    // preset outside the list selects nothing.
    void LoadSettings(QLineEdit& ed_output, QComboBox& cb_format);
    // The preferred languages of sound and subtitles, section "Tracks",
    // keys "audio" and "subtitles" (ISO 639 codes); empty, "as the file
    // says", when absent. After LoadSettings; never written by Tevarro.
    void LoadTrackLanguages(QString& audio, QString& subtitles) const;
    // Writes the box's text and the selected index (-1 when none). After a
    // failed write the later writes are not made, `reason` names the file and
    // what is wrong, and the result is false.
    bool SaveSettings(const QLineEdit& ed_output, const QComboBox& cb_format, QString& reason);

private:
    QString path_;
    std::unique_ptr<IniFile> SettingsFile_;
};

}  // namespace tevarro
