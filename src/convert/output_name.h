// Choosing an output file name that never overwrites anything, and holding
// it while the row converts. Shared by the batch conversion and the
// command-line converter.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>

namespace tevarro {

// An output name held for one conversion. While it lives, a placeholder
// "<name>.part" (empty, created exclusively) keeps every other chooser, in
// this process or another, off the name; the engine writes its own work
// file beside it. Destroying the claim removes the placeholder, and only
// when it is still the empty file this claim made.
class OutputClaim {
public:
    OutputClaim(QString name, QByteArray placeholder, dev_t dev, ino_t ino);
    ~OutputClaim();
    OutputClaim(OutputClaim&& other) noexcept;
    OutputClaim& operator=(OutputClaim&&) = delete;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    const QString& Name() const { return name_; }

private:
    QString name_;
    QByteArray placeholder_;  // the file system's bytes; empty once moved from
    dev_t dev_;
    ino_t ino_;
};

// folder must end in the native separator. Claims folder + caption + ".mp4"
// when that name is free, else the first free of caption + "_1" ... "_100" +
// ".mp4"; nullopt when all hundred and one names are taken (or the folder
// cannot be written). A name is taken when any directory entry (a file, a
// folder, a link whether or not it leads anywhere) has its ".mp4" name, its
// ".THM" name or its ".mp4.part" name: a camera's own thumbnail beside its
// video (MVI_0001.MOV with MVI_0001.THM) is never replaced, and a name
// another conversion is writing is left to it. `why`, when given, receives
// the reason of a nullopt in words.
std::optional<OutputClaim> ClaimOutputName(const QString& folder, const QString& caption,
                                           QString* why = nullptr);

// The thumbnail beside an output: its name with the extension replaced by
// ".THM".
QString ThumbnailName(const QString& outputName);

}  // namespace tevarro
