// A row's choice of sound and subtitles: the menu that sets it (the row's
// context menu, also from the keyboard's menu key or Shift+F10), and the
// text that shows it in the row's tooltip and to screen readers.
#pragma once

#include <QString>

class QPoint;
class QTreeWidget;

namespace tevarro {

class JobList;
class VideoEngine;
struct Timerec;

// "Audio: Japanese (aac 2 ch); Subtitles: none", from the row's choice.
QString TrackChoiceText(const Timerec& entry);

// Shows the menu for the row at `pos` (the list's viewport), reads the
// source's tracks from `engine` and stores what is picked in the row.
void ShowTrackMenu(QTreeWidget* list, JobList& jobs, VideoEngine& engine, const QPoint& pos);

// Puts the row's choice into its file name's tooltip and accessible description.
void ShowTrackChoice(QTreeWidget* list, JobList& jobs, int row);

}  // namespace tevarro
