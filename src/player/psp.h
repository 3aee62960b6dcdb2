// The PSP's video folders and names.
#pragma once

#include "player/player.h"

#include <QString>

namespace tevarro::player {

// The first number of Tevarro's names: five digits from 10001 fit the
// oldest firmware's M4V1nnnn rule and every later one.
inline constexpr int kFirstPspNumber = 10001;
inline constexpr int kLastPspNumber = 19999;

struct PspSlot {
    QString folder;     // MP_ROOT/100MNV01 or MP_ROOT/100ANV01, as on the stick
    QString prefix;     // "M4V" or "MAQ"
};

// The number after the highest `prefix`nnnnn of any extension in `folder`
// (names compared ignoring case), never below kFirstPspNumber; 0 when the
// folder has used them all.
int NextPspNumber(const QString& folder, const QString& prefix);

SendResult SendToPsp(const Player& player, const QString& mp4Path, const QString& thmPath,
                     const QString& title, const SendProgress& progress,
                     const std::atomic<bool>* stop, const SendSeams& seams);

}  // namespace tevarro::player
