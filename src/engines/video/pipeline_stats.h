// Where an encode's time goes, stage by stage: for each stage its busy
// time, the time it waited on the queue in front of it (for work) and
// behind it (for room), and the items it handled; printed on stderr when
// the encode ends. Switched on for the whole process (tevarro-convert
// --stats, or TEVARRO_STATS=1 in the environment); off, a measurement costs
// one load of a flag.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tevarro::media {

// Whether encodes measure their stages; TEVARRO_STATS=1 switches it on too.
bool StageStatsOn();
void SetStageStatsOn(bool on);

enum class Stage { Demux, Decode, Filter, VideoEncode, Audio, Mux, Count };

class StageStats {
public:
    using Clock = std::chrono::steady_clock;

    // Where a stretch of time goes.
    enum class Kind { Busy, WaitFront, WaitBack };

    // Adds the time from `since` to now; a no-op when stats are off.
    void Add(Stage stage, Kind kind, Clock::time_point since);
    void AddNs(Stage stage, Kind kind, int64_t ns);
    void Count(Stage stage, int64_t items = 1);
    // The processor time of the calling thread, given to `stage` (threads
    // helping a stage, such as a decoder's own, are in the process's total).
    void AddThreadCpu(Stage stage);
    int64_t Ns(Stage stage, Kind kind) const;

    // Marks the start of the encode: the wall and processor time the
    // report counts from.
    void Start();

    // The table, one line a stage, each line starting "stats:".
    std::string Report() const;

private:
    struct Figures {
        std::atomic<int64_t> ns[3] = {};
        std::atomic<int64_t> cpuNs{0};
        std::atomic<int64_t> items{0};
    };
    std::array<Figures, static_cast<size_t>(Stage::Count)> figures_;
    Clock::time_point start_{};
    int64_t startCpuNs_ = 0;
};

// Measures the scope's time into `stats` (may be null), when stats are on.
class StageTimer {
public:
    StageTimer(StageStats* stats, Stage stage, StageStats::Kind kind)
        : stats_(stats && StageStatsOn() ? stats : nullptr), stage_(stage), kind_(kind)
    {
        if (stats_)
            start_ = StageStats::Clock::now();
    }
    ~StageTimer()
    {
        if (stats_)
            stats_->Add(stage_, kind_, start_);
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    StageStats* const stats_;
    const Stage stage_;
    const StageStats::Kind kind_;
    StageStats::Clock::time_point start_{};
};

}  // namespace tevarro::media
