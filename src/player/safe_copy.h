// Copying onto a player's volume so that nothing half-written ever carries a
// real name: the bytes go to a hidden work file beside the destination, are
// synced to the device, and only then get their name, without replacing
// anything. POSIX only.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace tevarro::player {

// One stretch of the destination: either bytes of the source file, or bytes
// held in memory (a rewritten header).
struct Piece {
    qint64 offset = 0;   // in the source file, when `bytes` is empty
    qint64 length = 0;
    QByteArray bytes;
};

struct CopyOutcome {
    enum Kind { Done, Stopped, Failed } kind = Failed;
    QString reason;
    bool nameTaken = false;  // Failed because the destination name exists
};

// Writes the pieces of `source` to a new hidden work file in the folder of
// `destination`, syncs it, and renames it to `destination` only when no
// entry of that name exists. Nothing stays behind unless Done. `progress`
// gets (bytes written, total) after each block; `stop` is read between
// blocks. With `syncFolder` the new name is synced to the device too; a
// caller putting several files in one folder asks for it on the last.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;
CopyOutcome CopyToPlayer(const QString& source, const std::vector<Piece>& pieces,
                         const QString& destination, const CopyProgress& progress,
                         const std::atomic<bool>* stop, bool syncFolder = true);

// The whole of `source` as one piece; empty with `reason` when unreadable.
std::vector<Piece> WholeFile(const QString& source, QString* reason);
qint64 TotalLength(const std::vector<Piece>& pieces);

// Renames `from` to `to` only when nothing is named `to` (a case-insensitive
// file system decides what "named" means). False with errno set.
bool MoveNoReplace(const QString& from, const QString& to);

// Bytes the file system says are free for us under `folder`; -1 unknown.
qint64 FreeBytesAt(const QString& folder);

// A readable reason for an errno value, in the words a player's owner uses.
QString ErrnoText(int err);

// The entry of `folder` whose name equals `name` ignoring case (the exact
// name first), or an empty string.
QString FindCaseless(const QString& folder, const QString& name);

}  // namespace tevarro::player
