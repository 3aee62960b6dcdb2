/*
 * Builds the per-row track menu and the text that reports a row's choice. ShowTrackMenu takes the
 * row under the pointer, or the current one, and asks the engine for the source's tracks. It gives
 * each submenu checkable actions whose triggers write the value and its label straight into the
 * job entry. After the modal menu closes, it refreshes the row's tooltip and accessible
 * description through ShowTrackChoice.
 */
#include "app/track_menu.h"

#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "joblist/job_table.h"

#include <QActionGroup>
#include <QDir>
#include <QMenu>
#include <QTreeWidget>

namespace tevarro {

namespace {

QString Shown(const QString& choice, const QString& automatic)
{
    // An empty choice stands for the automatic one and is shown as the given word.
    return choice.isEmpty() ? automatic : choice;
}

// One submenu: the automatic entry, (for subtitles) none, then every track.
void AddChoices(QMenu* menu, const QList<SourceTrack>& tracks, bool subtitles, QString* choice, QString* label)
{
    // The group makes the entries of one submenu exclusive; it belongs to the menu and goes with
    // it.
    auto* group = new QActionGroup(menu);
    auto add = [&](const QString& text, const QString& value, const QString& shown) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        // The entry whose value equals the stored one is checked, so an empty stored value checks
        // the automatic entry.
        action->setChecked(*choice == value);
        group->addAction(action);
        // The lambda keeps pointers into the job entry; they are used only while the menu, local
        // to ShowTrackMenu, is open.
        QObject::connect(action, &QAction::triggered, menu, [choice, label, value, shown] {
            *choice = value;
            *label = shown;
        });
    };
    add(subtitles ? QStringLiteral("&Automatic (forced or default)") : QStringLiteral("&As the file says"), QString(),
        QString());
    if (subtitles)
        add(QStringLiteral("&None"), QStringLiteral("none"), QStringLiteral("none"));
    for (const SourceTrack& track : tracks) {
        if (track.subtitles == subtitles)
            add(track.label, QString::number(track.number), track.label);
    }
}

}  // namespace

QString TrackChoiceText(const Timerec& entry)
{
    return QStringLiteral("Audio: %1; Subtitles: %2")
        .arg(Shown(entry.AudioLabel, QStringLiteral("as the file says")),
             Shown(entry.SubtitlesLabel, QStringLiteral("automatic")));
}

void ShowTrackChoice(QTreeWidget* list, JobList& jobs, int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item)
        return;
    const Timerec& entry = jobs.Entry(row);
    const QString text = TrackChoiceText(entry);
    item->setToolTip(static_cast<int>(JobColumn::FileName),
                     QDir::toNativeSeparators(entry.SourcePath) + QLatin1Char('\n') + text);
    item->setData(static_cast<int>(JobColumn::FileName), Qt::AccessibleDescriptionRole, text);
}

void ShowTrackMenu(QTreeWidget* list, JobList& jobs, VideoEngine& engine, const QPoint& pos)
{
    QTreeWidgetItem* item = list->itemAt(pos);
    // Falls back to the current item when nothing lies at the position, as when the menu comes
    // from the keyboard.
    if (!item)
        item = list->currentItem();
    const int row = item ? list->indexOfTopLevelItem(item) : -1;
    if (row < 0)
        return;
    Timerec& entry = jobs.Entry(row);
    const QList<SourceTrack> tracks = engine.ListTracks(entry.SourcePath);
    QMenu menu(list);
    QMenu* audio = menu.addMenu(QStringLiteral("A&udio"));
    QMenu* subtitles = menu.addMenu(QStringLiteral("&Subtitles"));
    AddChoices(audio, tracks, false, &entry.Audio, &entry.AudioLabel);
    AddChoices(subtitles, tracks, true, &entry.Subtitles, &entry.SubtitlesLabel);
    // Blocks until the menu closes, by which time any trigger has already updated the entry.
    menu.exec(list->viewport()->mapToGlobal(pos));
    ShowTrackChoice(list, jobs, row);
}

}  // namespace tevarro
