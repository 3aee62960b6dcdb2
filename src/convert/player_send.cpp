/*
 * Runs player::SendToPlayer on a thread of its own and brings its progress and its end back to
 * this object's thread as queued calls. The thread writes only threadResult_ and reads stop_. The
 * queued Ended joins the thread, copies threadResult_ into result_ and emits Done. Stop sets
 * stop_, joins, and takes the result itself while clearing running_, so an Ended or Progress still
 * queued finds running_ false and emits nothing.
 */
#include "convert/player_send.h"

#include <QMetaObject>

#include <system_error>

namespace tevarro {

PlayerSend::PlayerSend(QObject* parent) : QObject(parent) {}

PlayerSend::~PlayerSend() { Stop(); }

void PlayerSend::Start(const player::Player& player, const QString& mp4, const QString& thm, const QString& title,
                       const player::SendSeams& seams)
{
    // Joins any earlier thread before thread_ is assigned again; assigning to a std::thread that
    // is still joinable calls std::terminate.
    Stop();
    stop_ = false;
    started_ = true;
    running_ = true;
    result_ = {};
    auto body = [this, player, mp4, thm, title, seams] {
        // Events posted to this object are dropped when it is destroyed, so
        // none of these reaches a PlayerSend that is gone.
        auto progress = [this](qint64 done, qint64 total) {
            QMetaObject::invokeMethod(this, [this, done, total] {
                if (running_)
                    emit Progress(done, total);
            }, Qt::QueuedConnection);
        };
        threadResult_ = player::SendToPlayer(player, mp4, thm, title, progress, &stop_, seams);
        QMetaObject::invokeMethod(this, [this] {
            if (running_)
                Ended();
        }, Qt::QueuedConnection);
    };
    try {
        thread_ = std::thread(body);
    } catch (const std::system_error&) {
        // Without a thread the failure still comes through a queued Ended, so Done follows after
        // Start has returned, just as with a thread.
        threadResult_ = {player::SendStatus::Failed, QStringLiteral("the system has no thread to spare for the copy"), {}};
        QMetaObject::invokeMethod(this, [this] {
            if (running_)
                Ended();
        }, Qt::QueuedConnection);
    }
}

void PlayerSend::Stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
    if (running_) {
        running_ = false;
        result_ = threadResult_;
    }
}

void PlayerSend::Ended()
{
    if (thread_.joinable())
        thread_.join();
    running_ = false;
    result_ = threadResult_;
    emit Done();
}

}  // namespace tevarro
