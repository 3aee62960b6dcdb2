// The shell's pieces without the window: the shared state, a list view, the
// scripted engine and prompter, and the skin objects the pieces draw into,
// wired as the window wires them. Each test builds only what it tests.
#pragma once

#include "fake_skin.h"
#include "joblist/job_list.h"
#include "scripted_prompter.h"
#include "scripted_video_engine.h"
#include "shell/shell_state.h"

#include <QTreeWidget>
#include <QWidget>

namespace tevarro::testing {

struct FloorRig {
    FakeObject time{QStringLiteral("time")};
    FakeObject begintime{QStringLiteral("begintime")};
    FakeObject endtime{QStringLiteral("endtime")};
    FakeObject bar{QStringLiteral("bar")};
    FakeObject pbpos{QStringLiteral("pbpos")};
    FakeObject pb{QStringLiteral("pb")};

    ShellState state;
    SkinBindings skin{&time, &time, &begintime, &begintime, &endtime, &endtime,
                      &bar, &bar, &pbpos, &pbpos, &pb};
    QTreeWidget view;
    JobList jobs{&view};
    ScriptedVideoEngine engine;
    ScriptedPrompter prompter;
    QWidget surface;  // stands in for the preview surface

    FloorRig()
    {
        JobList::SetUpView(&view);
        pb.rect_ = {10, 20, 10, 30};
        state.ProgressRect = pb.rect_;
    }

    // Rows as Add Files makes them: (path, seconds).
    void AddRows(const std::vector<std::pair<QString, double>>& rows)
    {
        for (const auto& [path, seconds] : rows) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            jobs.AddRow(path, name.left(name.lastIndexOf(QLatin1Char('.'))), seconds);
        }
    }
};

}  // namespace tevarro::testing
