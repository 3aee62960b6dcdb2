/*
 * Wraps a QTreeWidget as the job list and keeps it paired with the job table, whose entry for a
 * row is reached through Entry(row). AddRow appends an item, fills its four columns and resets the
 * entry at the same index. RemoveSelected shifts table entries down as it removes items, so row r
 * and entry r keep matching. SetText is the single place a cell's text is written, and it also
 * sets the cell's tooltip.
 */
#include "joblist/job_list.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace tevarro {

JobList::JobList(QTreeWidget* view) : LV_(view) {}

void JobList::SetUpView(QTreeWidget* view)
{
    view->setColumnCount(4);
    view->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Begin time - End time"),
                           QStringLiteral("Time"), QStringLiteral("Status")});
    // Widths for the four columns, in the same order as the header labels.
    const int widths[] = {105, 112, 58, 70};
    for (int column = 0; column < 4; ++column)
        view->setColumnWidth(column, widths[column]);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setAllColumnsShowFocus(true);
    view->header()->setSectionsClickable(false);
    view->header()->setSectionsMovable(false);
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    view->header()->setStretchLastSection(false);
}

int JobList::RowCount() const
{
    return LV_->topLevelItemCount();
}

// Returns the first selected row from the top, or -1 when nothing is selected or the list is
// empty.
int JobList::SelectedRow() const
{
    const int count = RowCount();
    for (int row = 0; row < count; ++row) {
        if (LV_->topLevelItem(row)->isSelected())
            return row;
    }
    return -1;
}

bool JobList::IsSelected(int row) const
{
    // The row must be in [0, RowCount()); the item is dereferenced without a check.
    return LV_->topLevelItem(row)->isSelected();
}

void JobList::SelectRow(int row)
{
    LV_->topLevelItem(row)->setSelected(true);
}

QString JobList::Caption(int row) const
{
    return Text(row, JobColumn::FileName);
}

QString JobList::Text(int row, JobColumn column) const
{
    return LV_->topLevelItem(row)->text(static_cast<int>(column));
}

void JobList::SetText(int row, JobColumn column, const QString& text, const QString& why)
{
    QTreeWidgetItem* item = LV_->topLevelItem(row);
    item->setText(static_cast<int>(column), text);
    // The columns are narrow; the whole text is a hover away.
    item->setToolTip(static_cast<int>(column), why.isEmpty() ? text : why);
}

void JobList::AddRow(const QString& path, const QString& caption, double duration)
{
    // For example, 125.9 seconds becomes 125, shown as "00:02:05" in both the Span and Time
    // columns.
    const std::int32_t length = TruncateSeconds(duration);
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    LV_->addTopLevelItem(item);
    // The new item is always the last one, so its row is the count less one.
    const int row = RowCount() - 1;
    SetText(row, JobColumn::FileName, caption);
    SetText(row, JobColumn::Span, QStringLiteral("00:00:00 - ") + SecondsToClock(length));
    SetText(row, JobColumn::Time, SecondsToClock(length));
    SetText(row, JobColumn::Status, QStringLiteral("unconverted"));

    Timerec& entry = Entry(row);
    // The table is never shrunk, so the entry at this index may still hold the values of a row
    // removed earlier.
    entry = Timerec{};  // nothing of an earlier row, its choice of tracks included
    entry.BeginSec = 0;
    entry.EndSec = length;
    entry.LengthSec = length;
    entry.SourcePath = path;
}

void JobList::RemoveSelected()
{
    // Runs exactly one pass per original row. After a removal, `row` stays put because the next
    // item slides into it. With rows 0 to 3 and rows 1 and 2 selected: pass 0 moves on to row 1,
    // pass 1 removes it, pass 2 removes the old row 2 (now at row 1), and pass 3 keeps the old row
    // 3 at row 1.
    const int passes = RowCount();
    int row = 0;
    for (int pass = 0; pass < passes; ++pass) {
        if (IsSelected(row)) {
            // The entries are shifted before the item is taken out, while RowCount still counts
            // the removed row. Entry j+1 is copied into j up to the last row, so the table stays
            // aligned with the list.
            for (int j = row; j <= RowCount() - 2; ++j)
                Entry(j) = Entry(j + 1);
            delete LV_->takeTopLevelItem(row);
        } else {
            ++row;
        }
    }
}

void JobList::DeleteAllRows()
{
    // Only the view is cleared. Table entries stay, but they are beyond the row count and are
    // never read.
    LV_->clear();
}

QString SpanText(const Timerec& entry)
{
    return SecondsToClock(entry.BeginSec) + QStringLiteral(" - ") + SecondsToClock(entry.EndSec);
}

QString KeptTimeText(const Timerec& entry)
{
    // The difference is taken in 64 bits so two 32-bit marks cannot overflow. An end at or before
    // the begin shows as zero.
    const std::int64_t kept = static_cast<std::int64_t>(entry.EndSec) - entry.BeginSec;
    return kept > 0 ? SecondsToClock(static_cast<std::int32_t>(kept)) : QStringLiteral("00:00:00");
}

}  // namespace tevarro
