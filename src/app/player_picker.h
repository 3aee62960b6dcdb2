// The destination drop-down beside the output folder: "Folder only",
// or a plugged-in player (iPod, PSP stick) that every finished row is also
// put on. The list follows the players as they come and go; a player that
// cannot take videos is listed greyed, its reason as the item's tool tip.
// UI thread only.
#pragma once

#include "player/player.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QComboBox;
class QWidget;

namespace tevarro {

class PlayerPicker : public QObject {
    Q_OBJECT
public:
    // Makes the drop-down (object name "cb_player") as a child of `parent`.
    explicit PlayerPicker(QWidget* parent);

    QComboBox* Box() const { return box_; }
    // The chosen player, or nothing for the output folder alone.
    std::optional<player::Player> Chosen() const;
    // Folders to look at beside the mounted volumes (a player's root the
    // user named); refreshes the list.
    void SetExtraRoots(const QStringList& roots);
    // Looks at the mounted volumes now.
    void Refresh();

    // The item text of a player, e.g. "PSP: MY STICK", or "PSP at sdb1"
    // for a volume without a label.
    static QString ItemText(const player::Player& player);

private:
    void Fill();

    QComboBox* box_;
    player::PlayerWatcher* watcher_;
};

}  // namespace tevarro
