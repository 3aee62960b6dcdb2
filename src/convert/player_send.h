// Putting a finished output on a player (player/player.h's SendToPlayer) on
// a thread of its own, so that the thread that asked stays free: progress
// and the end come back to it as queued signals. Made, started, stopped and
// read on one thread (the UI thread, or tevarro-convert's main thread).
#pragma once

#include "player/player.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace tevarro {

class PlayerSend : public QObject {
    Q_OBJECT
public:
    explicit PlayerSend(QObject* parent = nullptr);
    ~PlayerSend() override;  // stops a copy still running and waits for it

    // Starts putting `mp4` and `thm` on `player` under `title`. Done follows
    // exactly once, after this has returned, unless Stop comes first.
    void Start(const player::Player& player, const QString& mp4, const QString& thm, const QString& title,
               const player::SendSeams& seams = {});
    // Ends a running copy and returns once it has ended: the player is then
    // as it was, unless the copy had just completed (Result says which). No
    // signal of the copy arrives later. Harmless when nothing runs.
    void Stop();
    // Asks a running copy to end at its next block and returns at once;
    // Stop still waits for it.
    void RequestStop() { stop_ = true; }

    bool Started() const { return started_; }
    bool Running() const { return running_; }
    // How the copy ended; meaningful once Started() and not Running().
    const player::SendResult& Result() const { return result_; }

signals:
    // Bytes copied so far and in all, a few times a second at most.
    void Progress(qint64 done, qint64 total);
    void Done();

private:
    void Ended();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
    bool running_ = false;
    player::SendResult threadResult_;  // written by the thread; read after join
    player::SendResult result_;
};

}  // namespace tevarro
