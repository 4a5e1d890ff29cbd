// The periodic timer on Linux: first call a full period after creation, calls
// on a fixed grid that a slow procedure does not shift, no overlapping calls,
// and a kill that waits for a running call and stops all further ones, also
// when the procedure kills its own timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a test's timer procedure sees and does; passed as the user data.
struct Probe {
    std::mutex mutex;
    std::vector<Clock::time_point> calls;  // guarded by mutex
    std::vector<UINT> ids;                 // guarded by mutex
    milliseconds work{0};                  // time each call takes
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<bool> inCall{false};
    std::atomic<int> finished{0};
    int killOnCall = 0;  // the call that kills its own timer; 0: none
    std::atomic<MMRESULT> killResult{0xFFFF};

    std::size_t Count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<Clock::time_point> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

void CALLBACK ProbeProc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto *probe = reinterpret_cast<Probe *>(user);
    const int now = ++probe->running;
    int seen = probe->maxRunning.load();
    while (now > seen && !probe->maxRunning.compare_exchange_weak(seen, now)) {
    }
    probe->inCall = true;
    std::size_t call;
    {
        std::lock_guard lock(probe->mutex);
        probe->calls.push_back(Clock::now());
        probe->ids.push_back(id);
        call = probe->calls.size();
    }
    std::this_thread::sleep_for(probe->work);
    if (probe->killOnCall != 0 && call == static_cast<std::size_t>(probe->killOnCall)) {
        probe->killResult = timeKillEvent(id);
    }
    --probe->running;
    probe->inCall = false;
    // The last touch of the probe: a test that has seen it may drop the probe.
    ++probe->finished;
}

// Waits, without a time limit of its own, until the probe has seen `count`
// calls; ctest's timeout ends a timer that never fires.
void WaitForCalls(Probe &probe, std::size_t count) {
    while (probe.Count() < count) {
        std::this_thread::sleep_for(milliseconds(5));
    }
}

UINT Start(Probe &probe, UINT periodMs, UINT flags = TIME_PERIODIC) {
    return timeSetEvent(periodMs, 30, ProbeProc, reinterpret_cast<DWORD_PTR>(&probe), flags);
}

TEST(Timer, FirstCallComesAFullPeriodAfterCreationAndLaterOnesAPeriodApart) {
    Probe probe;
    const Clock::time_point created = Clock::now();
    const UINT id = Start(probe, 100);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 4);
    EXPECT_EQ(timeKillEvent(id), 0u);

    const auto calls = probe.Calls();
    for (std::size_t k = 0; k < calls.size(); ++k) {
        // Never early: call k+1 comes no sooner than k+1 periods after creation.
        EXPECT_GE(calls[k] - created, milliseconds(100) * (k + 1)) << "call " << k + 1;
    }
    std::lock_guard lock(probe.mutex);
    for (UINT seen : probe.ids) {
        EXPECT_EQ(seen, id);
    }
}

// A procedure that takes 60 % of the period: calls made a period after the
// previous one returned would drift by 60 ms a call, 480 ms over 8 calls.
TEST(Timer, SlowProcedureDoesNotShiftTheCallsThatFollow) {
    Probe probe;
    probe.work = milliseconds(60);
    const Clock::time_point created = Clock::now();
    const UINT id = Start(probe, 100);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 8);
    timeKillEvent(id);
    const auto calls = probe.Calls();
    EXPECT_LT(calls[7] - created, milliseconds(800 + 300));
}

TEST(Timer, CallsNeverOverlapEvenWhenTheProcedureOutlastsThePeriod) {
    Probe probe;
    probe.work = milliseconds(45);
    const UINT id = Start(probe, 20);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 5);
    timeKillEvent(id);
    EXPECT_EQ(probe.maxRunning.load(), 1);
}

TEST(Timer, KillWaitsForTheRunningCallAndNoCallFollows) {
    Probe probe;
    probe.work = milliseconds(200);
    const UINT id = Start(probe, 50);
    ASSERT_NE(id, 0u);
    while (!probe.inCall) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(timeKillEvent(id), 0u);
    EXPECT_EQ(probe.running.load(), 0);
    const std::size_t count = probe.Count();
    EXPECT_EQ(probe.finished.load(), static_cast<int>(count));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(probe.Count(), count);
    // The id is gone.
    EXPECT_NE(timeKillEvent(id), 0u);
}

// The program asks for the kill that waits (TIME_KILL_SYNCHRONOUS), as Windows
// wants it: the timer must be made, run, and its kill wait for the call.
TEST(Timer, KillSynchronousPeriodicTimerRunsAndItsKillWaitsForTheRunningCall) {
    Probe probe;
    probe.work = milliseconds(300);
    const UINT id = Start(probe, 50, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u) << "TIME_PERIODIC | TIME_KILL_SYNCHRONOUS refused";
    while (!probe.inCall) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(timeKillEvent(id), 0u);
    EXPECT_EQ(probe.running.load(), 0) << "timeKillEvent returned while the call still ran";
    const std::size_t count = probe.Count();
    EXPECT_EQ(probe.finished.load(), static_cast<int>(count));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(probe.Count(), count);
}

TEST(Timer, ProcedureCanKillItsOwnTimer) {
    Probe probe;
    probe.killOnCall = 2;
    const UINT id = Start(probe, 20);
    ASSERT_NE(id, 0u);
    while (probe.finished.load() < 2) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(probe.killResult.load(), 0u);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(probe.Count(), 2u);
    EXPECT_NE(timeKillEvent(id), 0u);
}

TEST(Timer, TimersHaveDistinctNonZeroIdsAndRunIndependently) {
    Probe first;
    Probe second;
    const UINT a = Start(first, 20);
    const UINT b = Start(second, 20);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(timeKillEvent(a), 0u);
    const std::size_t firstCount = first.Count();
    WaitForCalls(second, firstCount + 3);
    EXPECT_EQ(first.Count(), firstCount);
    EXPECT_EQ(timeKillEvent(b), 0u);
}

TEST(Timer, RequestsItCannotServeGiveIdZero) {
    Probe probe;
    const auto user = reinterpret_cast<DWORD_PTR>(&probe);
    EXPECT_EQ(timeSetEvent(0, 30, ProbeProc, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(100, 30, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(100, 30, ProbeProc, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(100, 30, ProbeProc, user, TIME_ONESHOT | TIME_KILL_SYNCHRONOUS), 0u);
    EXPECT_EQ(timeSetEvent(100, 30, ProbeProc, user, TIME_PERIODIC | 0x0010), 0u);
    EXPECT_NE(timeKillEvent(0), 0u);
}

TEST(Kernel, SleepBlocksAtLeastTheGivenTime) {
    for (DWORD ms : {0u, 1u, 50u}) {
        const Clock::time_point before = Clock::now();
        Sleep(ms);
        EXPECT_GE(Clock::now() - before, milliseconds(ms));
    }
}

}  // namespace
