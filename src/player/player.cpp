/*
 * Finds iPods and PSPs on the mounted volumes and in folders the user named, checks a player again
 * just before a send and hands the send to the iPod or PSP code, and keeps a watched list up to
 * date. Examine decides the kind from folder names found ignoring case, then marks a read-only
 * player with a refusal. PlayerWatcher runs each scan on a detached thread that posts its answer
 * back through a shared Mailbox, and only one scan runs at a time. A Refresh made during a scan is
 * served when Take receives that scan's answer.
 */
#include "player/player.h"

#include "player/ipod.h"
#include "player/psp.h"
#include "player/safe_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace tevarro::player {

namespace {

// The on-disk spelling is written to *path before the folder test, so callers use *path only when
// this returns true.
bool HasFolder(const QString& parent, const QString& name, QString* path)
{
    const QString found = FindCaseless(parent, name);
    if (found.isEmpty())
        return false;
    *path = QDir(parent).filePath(found);
    return QFileInfo(*path).isDir();
}

// True when the mount is read-only, or when this process cannot write the root (for example
// because of permissions on a writable mount).
bool IsReadOnly(const QString& root)
{
    const QStorageInfo storage(root);
    if (storage.isValid() && storage.isReadOnly())
        return true;
    return access(QFile::encodeName(root).constData(), W_OK) != 0;
}

// An iPod needs iPod_Control with iTunes inside it, and it is checked before the PSP folder, so a
// root holding both counts as an iPod. The iPod's name falls back from the label to the model and
// then to "iPod".
std::optional<Player> Examine(const QString& root, const QString& label)
{
    Player player;
    player.root = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    QString control;
    QString itunes;
    QString psp;
    if (HasFolder(player.root, QStringLiteral("iPod_Control"), &control)
        && HasFolder(control, QStringLiteral("iTunes"), &itunes)) {
        player.kind = PlayerKind::Ipod;
        QString model;
        player.refusal = IpodRefusal(player.root, &model);
        player.name = label.isEmpty() ? (model.isEmpty() ? QStringLiteral("iPod") : model) : label;
    } else if (HasFolder(player.root, QStringLiteral("PSP"), &psp)) {
        player.kind = PlayerKind::Psp;
        player.name = label.isEmpty() ? QStringLiteral("PSP") : label;
    } else {
        return std::nullopt;
    }
    player.readOnly = IsReadOnly(player.root);
    // This replaces any refusal IpodRefusal gave, so a read-only iPod shows only the read-only
    // reason.
    if (player.readOnly)
        player.refusal = QStringLiteral("%1 is mounted read-only; mount it writable to put videos on it")
                             .arg(player.root);
    return player;
}

}  // namespace

std::optional<Player> PlayerAt(const QString& root)
{
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return std::nullopt;
    const QStorageInfo storage(root);
    // A folder that is its volume's root takes the volume's label: /media/stick labelled STICK
    // gives "STICK", while /home/u/psp gives "psp".
    const bool isVolumeRoot = storage.isValid() && QDir::cleanPath(storage.rootPath()) == QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    return Examine(root, isVolumeRoot ? storage.name() : QFileInfo(root).fileName());
}

std::vector<Player> FindPlayers(const QStringList& extraRoots)
{
    std::vector<Player> players;
    // Duplicates are judged by the cleaned absolute root and the first one wins, so a mounted
    // volume is kept over the same root given in extraRoots.
    auto add = [&](std::optional<Player> found) {
        if (!found)
            return;
        for (const Player& p : players) {
            if (p.root == found->root)
                return;
        }
        players.push_back(*found);
    };
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // The system's root volume is never offered as a player.
        if (!volume.isValid() || !volume.isReady() || volume.rootPath() == QLatin1String("/"))
            continue;
        add(Examine(volume.rootPath(), volume.name()));
    }
    for (const QString& root : extraRoots)
        add(PlayerAt(root));
    return players;
}

SendResult SendToPlayer(const Player& player, const QString& mp4Path, const QString& thmPath,
                        const QString& title, const SendProgress& progress,
                        const std::atomic<bool>* stop, const SendSeams& seams)
{
    // Looked at again: the player may have been unplugged or remounted since
    // it was listed.
    const std::optional<Player> now = PlayerAt(player.root);
    // The kind must still match: a root that now holds the other kind of player is treated as
    // gone.
    if (!now || now->kind != player.kind)
        return {SendStatus::Failed, QStringLiteral("the player at %1 is gone").arg(player.root), {}};
    if (!now->CanReceive())
        return {SendStatus::Failed, now->refusal, {}};
    // The freshly examined player is sent, not the caller's copy, so its root and refusal are
    // current.
    if (player.kind == PlayerKind::Ipod)
        return SendToIpod(*now, mp4Path, thmPath, title, progress, stop, seams);
    return SendToPsp(*now, mp4Path, thmPath, title, progress, stop, seams);
}

QString KindName(PlayerKind kind)
{
    return kind == PlayerKind::Ipod ? QStringLiteral("iPod") : QStringLiteral("PSP");
}

// What a look's thread hands its answer to: the watcher while it lives.
struct PlayerWatcher::Mailbox {
    // Guards the watcher pointer shared between a look's thread and the destructor.
    std::mutex mutex;
    PlayerWatcher* watcher = nullptr;
};

PlayerWatcher::PlayerWatcher(QObject* parent, int intervalMs, Scan scan)
    : QObject(parent), timer_(new QTimer(this)), scan_(std::move(scan)), mailbox_(std::make_shared<Mailbox>())
{
    // The first look starts at once instead of waiting a full interval.
    if (!scan_)
        scan_ = [](const QStringList& roots) { return FindPlayers(roots); };
    mailbox_->watcher = this;
    connect(timer_, &QTimer::timeout, this, &PlayerWatcher::Refresh);
    timer_->start(intervalMs);
    Refresh();
}

PlayerWatcher::~PlayerWatcher()
{
    // A look still under way finds nobody to answer; one already posted is
    // dropped with this object's events.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->watcher = nullptr;
}

void PlayerWatcher::SetExtraRoots(const QStringList& roots)
{
    extraRoots_ = roots;
    Refresh();
}

void PlayerWatcher::Refresh()
{
    if (looking_) {
        lookAgain_ = true;
        return;
    }
    looking_ = true;
    try {
        // The thread captures copies of the mailbox, scan and roots, so it never touches the
        // watcher's members. The post is made while the mutex is held, so the destructor cannot
        // run between the pointer check and invokeMethod.
        std::thread([mailbox = mailbox_, scan = scan_, roots = extraRoots_] {
            std::vector<Player> found = scan(roots);
            std::lock_guard lock(mailbox->mutex);
            if (PlayerWatcher* watcher = mailbox->watcher) {
                QMetaObject::invokeMethod(
                    watcher, [watcher, found = std::move(found)]() mutable { watcher->Take(std::move(found)); },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error&) {
        looking_ = false;  // no thread to spare now: the next tick tries again
    }
}

void PlayerWatcher::Take(std::vector<Player> found)
{
    looking_ = false;
    // Player's operator== is defaulted, so a changed name, refusal or read-only flag also counts
    // as a change.
    const bool changed = found != players_;
    players_ = std::move(found);
    // looking_ is cleared first so this follow-up look can start, and the signal comes after
    // players_ holds the new list.
    if (lookAgain_) {
        lookAgain_ = false;
        Refresh();
    }
    if (changed)
        emit PlayersChanged();
}

}  // namespace tevarro::player
