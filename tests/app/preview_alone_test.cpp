// The preview library on its own: a list, the scripted engine and the seek
// bar, no window.
#include "floor_rig.h"
#include "preview/preview.h"

#include <gtest/gtest.h>

namespace tevarro::testing {
namespace {

struct PreviewRig : FloorRig {
    Preview preview{state, jobs, engine, skin, surface};
};

TEST(PreviewAlone, PlayStartsWhereTheBarIsAndStopPutsItBack)
{
    PreviewRig r;
    r.AddRows({{"/src/a.avi", 60}, {"/src/b.avi", 20}});
    r.jobs.SelectRow(1);
    r.bar.position_ = 5000;
    r.preview.DoPlay();
    EXPECT_TRUE(r.state.Previewing);
    EXPECT_EQ(r.state.PreviewRow, 1);
    EXPECT_FALSE(r.surface.isHidden());
    EXPECT_EQ(r.engine.CallsStartingWith(QStringLiteral("AddVideoClip")),
              QStringList(QStringLiteral("AddVideoClip(/src/b.avi,10,20,0)")));
    r.preview.VideoEdit1Playing(5.0);  // 5 s after the start at 10 s
    EXPECT_EQ(r.bar.position_, 7500);
    EXPECT_EQ(r.time.text_, QStringLiteral("00:00:15"));

    r.preview.DoStopPlay();
    EXPECT_FALSE(r.state.Previewing);
    EXPECT_TRUE(r.surface.isHidden());
    EXPECT_EQ(r.bar.position_, 0);
    EXPECT_TRUE(r.engine.calls.contains(QStringLiteral("PreviewStop")));
}

// A list cleared under a running preview may give the previewed row's entry
// to another source; the bar still follows the source that plays.
TEST(PreviewAlone, PlayingReportsFollowThePlayingSourceAfterTheListIsCleared)
{
    PreviewRig r;
    r.AddRows({{"/src/long.avi", 100}});
    r.preview.DoPlay();
    r.preview.VideoEdit1Playing(10.0);
    EXPECT_EQ(r.bar.position_, 1000);

    r.jobs.DeleteAllRows();
    r.AddRows({{"/src/short.avi", 10}});
    r.preview.VideoEdit1Playing(20.0);
    EXPECT_EQ(r.bar.position_, 2000);
    EXPECT_EQ(r.time.text_, QStringLiteral("00:00:20"));
}

TEST(PreviewAlone, AStepMovesTheBarAndDrawsTheProgressBarEmptyOutsideABatch)
{
    PreviewRig r;
    r.AddRows({{"/src/a.avi", 14}});
    r.jobs.SelectRow(0);
    r.pb.rect_.Right = 99;
    r.preview.DoStepForward();  // 1.4 s of 14 s
    EXPECT_EQ(r.bar.position_, 1000);
    EXPECT_EQ(r.pb.rect_.Right, r.pb.rect_.Left);
    EXPECT_FALSE(r.pbpos.visible_);
}

}  // namespace
}  // namespace tevarro::testing
