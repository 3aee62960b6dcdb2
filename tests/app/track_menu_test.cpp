// A row's choice of sound and subtitles from its context menu, and what the
// row then shows.
#include "app/track_menu.h"
#include "engines/video_engine.h"
#include "joblist/job_list.h"
#include "joblist/job_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

namespace tevarro::testing {
namespace {

// Only the tracks; nothing else of the engine is used.
class TrackEngine : public VideoEngine {
public:
    void SetOutputType(int) override {}
    void SetUseOverlay(bool) override {}
    void SetiPodProfile(int) override {}
    void SetVideoSampleSize(int) override {}
    void SetAspectRatio(bool) override {}
    void SetTitle(const QString&) override {}
    double GetMediaDuration(const QString&) override { return 0.0; }
    QList<SourceTrack> ListTracks(const QString&) override
    {
        return {{false, 1, "jpn", "Japanese (aac 6 ch)"},
                {false, 2, "eng", "English (aac 2 ch)"},
                {true, 1, "eng", "English (subrip)"}};
    }
    void ClearClips() override {}
    bool AddVideoClip(const QString&, double, double, short) override { return true; }
    bool AddAudioClip(const QString&, double, double) override { return true; }
    bool SaveFrameImage(const QString&, double, const QString&, int, int, short) override { return true; }
    bool StartEncode(const QString&) override { return true; }
    void StopEncode() override {}
    EncodeResult LastEncodeResult() const override { return {}; }
    bool PreviewPlay() override { return true; }
    void PreviewPause() override {}
    void PreviewResume() override {}
    void PreviewStop() override {}
};

// The list with the menu and `submenu` open, drawn into one picture (for
// the manual's screenshot: TEVARRO_SCREENSHOT names the file to write).
void SaveScreenshot(QWidget* list, QMenu* menu, QMenu* submenu, const QString& file)
{
    // menu->pos() is global, so it is mapped into the list's coordinates; the canvas starts at the
    // list's top-left, and this is where the menu's grab is painted.
    const QPoint menuAt = list->mapFromGlobal(menu->pos());
    // The submenu opens at the menu's right edge, overlapping it by 4 pixels, the same offset it
    // is painted at below, so the picture matches the screen.
    submenu->popup(menu->pos() + QPoint(menu->width() - 4, 0));
    // The width covers both menus side by side plus an 8-pixel margin, and the height takes
    // whichever reaches lower, the list or the taller menu. For example, a menu at x 100 that is
    // 150 wide, with a submenu 180 wide, gives 438.
    QPixmap canvas(menuAt.x() + menu->width() + submenu->width() + 8,
                   std::max(list->height(), menuAt.y() + std::max(menu->height(), submenu->height()) + 8));
    // Pixels that no grab covers would otherwise hold whatever the new pixmap contained.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, list->grab());
    painter.drawPixmap(menuAt, menu->grab());
    painter.drawPixmap(menuAt + QPoint(menu->width() - 4, 0), submenu->grab());
    // Painting is ended before the save so that every draw is in the file.
    painter.end();
    canvas.save(file);
    submenu->close();
}

// Picks `item` of `submenu` in the menu that opens next.
void PickWhenShown(QWidget* list, const QString& submenu, const QString& item)
{
    // A zero-delay timer fires only from a running event loop. Arming it before ShowTrackMenu lets
    // it find the menu while that menu is open, because the test expects the pick to have happened
    // by the time ShowTrackMenu returns.
    QTimer::singleShot(0, [list, submenu, item] {
        // A null here means no popup was open. ASSERT_NE then returns from this lambda only, so
        // the test records a failure instead of crashing.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            // Accelerator marks are dropped before comparing, so "&Audio" matches "Audio". Actions
            // without a submenu are skipped.
            if (action->text().remove('&') != submenu || !action->menu())
                continue;
            const QString screenshot = qEnvironmentVariable("TEVARRO_SCREENSHOT");
            // Only the Subtitles submenu is pictured, and only when the variable is set. Both
            // Subtitles steps write the same file, so the later one is what remains.
            if (!screenshot.isEmpty() && submenu == QLatin1String("Subtitles"))
                SaveScreenshot(list, menu, action->menu(), screenshot);
            for (QAction* choice : action->menu()->actions()) {
                if (choice->text().remove('&') == item) {
                    // The choice is fired as a click would fire it. The menu is then closed so
                    // that ShowTrackMenu can return.
                    choice->trigger();
                    menu->close();
                    return;
                }
            }
        }
        // The menu is closed even when nothing matched, so the test cannot hang on an open popup.
        // The failure is recorded without stopping the test.
        menu->close();
        ADD_FAILURE() << "no " << item.toStdString() << " in " << submenu.toStdString();
    });
}

TEST(TrackMenu, TheRowKeepsAndShowsItsChoice)
{
    QTreeWidget view;
    JobList::SetUpView(&view);
    view.resize(360, 160);
    JobList jobs(&view);
    jobs.AddRow("/films/Film.mkv", "Film", 60.0);
    view.setCurrentItem(view.topLevelItem(0));
    TrackEngine engine;
    // The menu is asked for at the centre of the first row's rectangle as the view reports it. The
    // view was sized beforehand so that this rectangle is real.
    const QPoint rowPoint = view.visualItemRect(view.topLevelItem(0)).center();

    struct Step {
        const char* submenu;
        const char* item;
        const char* audio;
        const char* subtitles;
        const char* shown;
    };
    // The steps build on each other: each one starts from what the last one stored. Audio and
    // Subtitles hold the second value of the picked track (as the file says, "English (aac 2 ch)"
    // gives "2"). An empty string means no choice, shown as "automatic" or "as the file says",
    // while "none" is an explicit refusal of subtitles.
    const Step steps[] = {
        {"Audio", "English (aac 2 ch)", "2", "", "Audio: English (aac 2 ch); Subtitles: automatic"},
        {"Subtitles", "None", "2", "none", "Audio: English (aac 2 ch); Subtitles: none"},
        {"Subtitles", "English (subrip)", "2", "1", "Audio: English (aac 2 ch); Subtitles: English (subrip)"},
        {"Audio", "As the file says", "", "1", "Audio: as the file says; Subtitles: English (subrip)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item);
        // Arming the pick first matters: once ShowTrackMenu is running, the test has no way to act
        // until the menu closes.
        PickWhenShown(&view, step.submenu, step.item);
        ShowTrackMenu(&view, jobs, engine, rowPoint);
        EXPECT_EQ(jobs.Entry(0).Audio, step.audio);
        EXPECT_EQ(jobs.Entry(0).Subtitles, step.subtitles);
        const QTreeWidgetItem* item = view.topLevelItem(0);
        // The same summary must appear in two places: as the row's accessible description, and as
        // the end of its tooltip.
        EXPECT_EQ(item->data(0, Qt::AccessibleDescriptionRole).toString(), step.shown);
        EXPECT_TRUE(item->toolTip(0).endsWith(step.shown));
    }

    // A new row in the same place starts without the old row's choice.
    jobs.DeleteAllRows();
    // After DeleteAllRows, the new row takes index 0 again. This is the slot that the old row's
    // choices were checked at.
    jobs.AddRow("/films/Other.mkv", "Other", 60.0);
    EXPECT_TRUE(jobs.Entry(0).Audio.isEmpty());
    EXPECT_TRUE(jobs.Entry(0).Subtitles.isEmpty());
}

}  // namespace
}  // namespace tevarro::testing
