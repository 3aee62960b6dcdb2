// iPods, through libgpod (the library gtkpod, Rhythmbox and Strawberry use).
// Without it (TEVARRO_WITH_GPOD off) iPods are still found, and refused.
#pragma once

#include "player/player.h"

namespace tevarro::player {

// Why the iPod at `root` cannot take videos, or empty. Sets `model` to what
// libgpod calls the model, when it knows.
QString IpodRefusal(const QString& root, QString* model);

SendResult SendToIpod(const Player& player, const QString& mp4Path, const QString& thmPath,
                      const QString& title, const SendProgress& progress,
                      const std::atomic<bool>* stop, const SendSeams& seams);

// The name of the copy of the database kept before Tevarro first writes it.
inline constexpr const char* kIpodBackupName = "iTunesDB.before-tevarro";

}  // namespace tevarro::player
