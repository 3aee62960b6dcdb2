// Choosing an output file name that never overwrites anything, and holding
// it while the row converts. Shared by the batch conversion and the
// command-line converter.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tevarro {

// An output name held for one conversion. While it lives, a placeholder
// "<name>.part" (empty, created exclusively, and locked with flock) keeps
// every other chooser, in this process or another, off the name; the engine
// writes its own work file beside it. Where the folder takes no name that
// long, the placeholder is ".tevarro-<digest of the name>.part", the same
// short name the engine would give its work file. A placeholder nobody holds
// a lock on is left over from a run that ended without removing it (killed,
// a power cut): the next chooser takes it over. Destroying the claim removes
// the placeholder, through a descriptor of the folder held since the claim
// was made (so a renamed folder is cleaned too), and only when it is still
// the empty file this claim made.
class OutputClaim {
public:
    // Takes over both descriptors.
    OutputClaim(QString name, int folderFd, QByteArray placeholder, int placeholderFd);
    ~OutputClaim();
    OutputClaim(OutputClaim&& other) noexcept;
    OutputClaim& operator=(OutputClaim&&) = delete;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    const QString& Name() const { return name_; }

private:
    QString name_;
    int folderFd_;
    QByteArray placeholder_;  // its name inside the folder, the file system's bytes
    int placeholderFd_;       // -1 once moved from
};

// folder must end in the native separator. Claims folder + caption + ".mp4"
// when that name is free, else the first free of caption + "_1" ... "_100" +
// ".mp4"; nullopt when all hundred and one names are taken (or the folder
// cannot be written). A name is taken when any directory entry (a file, a
// folder, a link whether or not it leads anywhere) has its ".mp4" name, its
// ".THM" name or its placeholder, unless a run that is gone left that
// placeholder behind: a camera's own thumbnail beside its
// video (MVI_0001.MOV with MVI_0001.THM) is never replaced, and a name
// another conversion is writing is left to it. `why`, when given, receives
// the reason of a nullopt in words.
std::optional<OutputClaim> ClaimOutputName(const QString& folder, const QString& caption,
                                           QString* why = nullptr);

// The thumbnail beside an output: its name with the extension replaced by
// ".THM".
QString ThumbnailName(const QString& outputName);

}  // namespace tevarro
