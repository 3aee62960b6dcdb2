/*
 * Keeps a combo box of destinations in step with the players a PlayerWatcher finds. Row 0 is the
 * folder-only entry, which carries no data. Each player follows as an item whose data is its root.
 * The constructor, and then the watcher's PlayersChanged signal, rebuild the list through Fill.
 * Chosen reads the current item's root back and looks it up in the watcher's current list, so it
 * only yields a player that is still present and can receive.
 */
#include "app/player_picker.h"

#include <QComboBox>
#include <QDir>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QWidget>

namespace tevarro {

namespace {

constexpr const char* kFolderOnly = "Folder only";

}  // namespace

PlayerPicker::PlayerPicker(QWidget* parent)
    : QObject(parent), box_(new QComboBox(parent)), watcher_(new player::PlayerWatcher(this))
{
    box_->setObjectName(QStringLiteral("cb_player"));
    box_->setItemDelegate(new QStyledItemDelegate(box_));
    box_->setAccessibleName(QStringLiteral("Destination"));
    box_->setToolTip(QStringLiteral("Where the videos go: the output folder alone, or also a plugged-in iPod or PSP"));
    connect(watcher_, &player::PlayerWatcher::PlayersChanged, this, &PlayerPicker::Fill);
    // The first fill has to be made here, because the signal is connected only just above and
    // reports later changes alone.
    Fill();
}

QString PlayerPicker::ItemText(const player::Player& player)
{
    // A PSP volume with no name, or one named "PSP", rooted at /media/sdb1 reads "PSP at sdb1";
    // one named "MY STICK" reads "PSP: MY STICK".
    const QString kind = player::KindName(player.kind);
    // A volume without a label is told apart by its folder.
    if (player.name.isEmpty() || player.name.compare(kind, Qt::CaseInsensitive) == 0)
        return kind + QStringLiteral(" at ") + QDir(player.root).dirName();
    return kind + QStringLiteral(": ") + player.name;
}

std::optional<player::Player> PlayerPicker::Chosen() const
{
    const QString root = box_->currentData().toString();
    // Row 0, the folder-only entry, carries no data, so an empty root means no player was chosen.
    if (root.isEmpty())
        return std::nullopt;
    for (const player::Player& player : watcher_->Players()) {
        // The root is matched against the watcher's present list, so a player unplugged or unable
        // to receive since the list was drawn gives nothing.
        if (player.root == root && player.CanReceive())
            return player;
    }
    return std::nullopt;
}

void PlayerPicker::SetExtraRoots(const QStringList& roots)
{
    watcher_->SetExtraRoots(roots);
}

void PlayerPicker::Refresh()
{
    watcher_->Refresh();
}

void PlayerPicker::Fill()
{
    // The choice follows its player by root, also across refreshes; a player
    // that went away leaves the output folder alone as the destination.
    const QString chosenRoot = box_->currentData().toString();
    // Keeps the box from signalling each interim selection while it is cleared and refilled.
    const QSignalBlocker blocker(box_);
    box_->clear();
    box_->addItem(QLatin1String(kFolderOnly));
    box_->setItemData(0, QStringLiteral("Only the output folder"), Qt::ToolTipRole);
    int current = 0;
    auto* model = qobject_cast<QStandardItemModel*>(box_->model());
    for (const player::Player& player : watcher_->Players()) {
        box_->addItem(ItemText(player), player.root);
        const int row = box_->count() - 1;
        // A player that can receive shows its root as tool tip; one that cannot shows its refusal
        // and is disabled just below.
        box_->setItemData(row, player.CanReceive() ? player.root : player.refusal, Qt::ToolTipRole);
        if (!player.CanReceive() && model) {
            if (QStandardItem* item = model->item(row))
                item->setEnabled(false);
        } else if (!chosenRoot.isEmpty() && chosenRoot == player.root) {
            current = row;
        }
    }
    // A disabled player's row is never picked, so a previous choice that is gone or now refuses
    // falls back to row 0.
    box_->setCurrentIndex(current);
}

}  // namespace tevarro
