// Portable players as destinations: finding a plugged-in iPod or PSP Memory
// Stick, and putting a finished output on it so that the player lists it
// under its title, with its thumbnail.
//
// How a conversion row uses this (the row job, on its worker thread, once
// the .mp4 and .THM are complete and renamed to their real names):
//
//     SendResult r = SendToPlayer(destination, mp4, thm, row caption,
//                                 [&](qint64 done, qint64 total) { report },
//                                 &rowStopFlag);
//
//   - The encoder is given the caption as the output's title beforehand
//     (VideoEngine::SetTitle: the MP4's ©nam), so the local file carries it
//     too; the PSP reads its own title box, which SendToPlayer adds to the
//     stick's copy.
//   - Progress of the copy goes to the row's bar like encoding progress
//     (done/total bytes, a few times a second at most).
//   - r.status: Sent -> the row reads "Finish"; Stopped -> "Stopped", the
//     player is as it was; Failed -> "Failed" with r.reason shown, the local
//     output kept.
//   - The window's list of players comes from PlayerWatcher, which looks on
//     a thread of its own (a volume that stops answering must not hold the
//     window) and tells when the list has changed. A player that
//     cannot receive (read-only, an iPod Tevarro cannot sign for) is still
//     offered, greyed, with Player::refusal as its tool tip.
//   - tevarro-convert: `--list-players` prints FindPlayers() (kind, root,
//     name, "ready" or the refusal); `--to-player ROOT` takes PlayerAt(ROOT)
//     as every row's destination and prints `FAILED` with the reason when it
//     is nothing or cannot receive.
//
// Threads: FindPlayers, PlayerAt and SendToPlayer may be called from any
// thread. SendToPlayer blocks until it is done and calls `progress` on the
// calling thread. Sends to one iPod are serialised inside (one database).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace tevarro::player {

enum class PlayerKind { Ipod, Psp };

// "iPod" or "PSP", as people call them.
QString KindName(PlayerKind kind);

struct Player {
    PlayerKind kind = PlayerKind::Psp;
    QString root;       // the folder holding iPod_Control or PSP
    QString name;       // what the user reads: volume label, model, folder
    bool readOnly = false;
    // Non-empty when this player is listed but cannot take videos, with
    // the reason in words the user can act on (read-only, a model whose
    // database Tevarro cannot sign, ...).
    QString refusal;

    bool CanReceive() const { return refusal.isEmpty(); }
    friend bool operator==(const Player&, const Player&) = default;
};

// Players on the mounted volumes, then those at `extraRoots` (folders the
// user named as a player's root) that hold one. A volume whose root is a
// player is listed once.
std::vector<Player> FindPlayers(const QStringList& extraRoots = {});

// The player whose root is `root`, or nothing when `root` holds neither
// iPod_Control/iTunes nor a PSP folder (names compared case-insensitively).
std::optional<Player> PlayerAt(const QString& root);

enum class SendStatus { Sent, Stopped, Failed };

struct SendResult {
    SendStatus status = SendStatus::Failed;
    QString reason;     // why, when not Sent
    QString placedAt;   // the video's path on the player, when Sent
};

// Done and total bytes of the copy.
using SendProgress = std::function<void(qint64 done, qint64 total)>;

// Where the world can fail in ways a test cannot bring about on demand.
// Empty members mean the real thing.
struct SendSeams {
    // Bytes free on the volume holding `folder`.
    std::function<qint64(const QString& folder)> freeBytes;
    // Called just before the iPod's database is written.
    std::function<void()> beforeDatabaseWrite;
};

// Puts `mp4Path` (and `thmPath`, the thumbnail; may be empty or missing)
// on `player` under `title`. Checks free space first; copies under a
// temporary name, syncs, then renames without replacing anything, so a stop,
// a full stick or a pulled cable leaves no partial file under a real name.
// `stop` may be null; once it reads true the copy ends and the player is
// left as it was.
//
// PSP: MPEG-4 video goes to MP_ROOT/100MNV01/M4Vnnnnn.MP4, H.264 to
// MP_ROOT/100ANV01/MAQnnnnn.MP4 (the next number after every one in use,
// from 10001), the thumbnail beside it as .THM. The copy gets the PSP's own
// title box (the stick's copy only).
//
// iPod: entered in the iPod's database as a movie with title, length, size
// and the thumbnail as artwork, in the master playlist; the file itself is
// copied unchanged. Before the first database write since the iPod's
// database last changed hands, its iTunesDB is kept as
// iPod_Control/iTunes/iTunesDB.before-tevarro.
SendResult SendToPlayer(const Player& player, const QString& mp4Path, const QString& thmPath,
                        const QString& title, const SendProgress& progress = {},
                        const std::atomic<bool>* stop = nullptr, const SendSeams& seams = {});

// Looks at the mounted volumes (and the extra roots) every couple of seconds
// and emits PlayersChanged when the list of players differs. Each look runs
// on a thread of its own, one at a time, and its answer comes back on the
// UI thread: a volume that stops answering (a stalled network share or FUSE
// mount) holds that look, never the window. Used on the UI thread.
class PlayerWatcher : public QObject {
    Q_OBJECT
public:
    // How a look finds the players; FindPlayers unless a test says otherwise.
    using Scan = std::function<std::vector<Player>(const QStringList& extraRoots)>;

    explicit PlayerWatcher(QObject* parent = nullptr, int intervalMs = 2000, Scan scan = {});
    ~PlayerWatcher() override;
    void SetExtraRoots(const QStringList& roots);
    // The players of the latest look that came back (none before the first).
    const std::vector<Player>& Players() const { return players_; }
    // Looks again now, or as soon as the look under way has come back.
    void Refresh();

signals:
    void PlayersChanged();

private:
    struct Mailbox;

    void Take(std::vector<Player> found);

    QStringList extraRoots_;
    std::vector<Player> players_;
    QTimer* timer_;
    Scan scan_;
    std::shared_ptr<Mailbox> mailbox_;
    bool looking_ = false;
    bool lookAgain_ = false;
};

}  // namespace tevarro::player
