// Media and fake players for the player tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tevarro::test {

// A file made by `ffmpeg -y <args> <file>`, kept in a cache folder between
// runs under `name`. Adds a test failure and returns "" when ffmpeg fails.
QString MakeMedia(const QString& name, const QStringList& args);

// Outputs as Tevarro writes them: 320x240, 2 s, AAC, the index first,
// the caption as title (©nam).
QString Mpeg4Output();      // mp4 muxer, MPEG-4 Visual
QString H264Output();       // ipod muxer, H.264
QString BigOutput();        // MPEG-4 Visual, over 8 MB: several copy blocks
QString Thumbnail();        // 160x120 JPEG

QByteArray FileBytes(const QString& path);
// Every entry under `root`: relative path -> SHA-1 of the contents ("dir"
// for folders). What "the player is as it was" is checked against.
std::map<QString, QByteArray> Snapshot(const QString& root);
// Entries under `root` whose name ends with ".part".
QStringList WorkFiles(const QString& root);

// A small tmpfs mounted for the test (root only, where mounts are allowed);
// unmounted again at the end. ok() false when the test cannot mount.
class TmpfsMount {
public:
    explicit TmpfsMount(qint64 bytes);
    ~TmpfsMount();
    bool ok() const { return mounted_; }
    QString path() const { return dir_.path(); }
    bool RemountReadOnly();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Fills the file system holding `folder` up to the last byte with a file
// named `name`; returns its path.
QString FillUp(const QString& folder, const QString& name);

}  // namespace tevarro::test
