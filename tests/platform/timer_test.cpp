// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The multimedia timers on Linux: a periodic timer's first call a full period
// after creation, calls on a fixed grid that a slow procedure does not shift,
// no overlapping calls, and a kill that waits for a running call and stops all
// further ones, also when the procedure kills its own timer. A one-shot timer
// is called once and its id then expires; a timer set from inside a call is
// not called before that call returns, as on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/mm_timer.h"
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
    EXPECT_EQ(timeSetEvent(100, 30, ProbeProc, user, TIME_PERIODIC | 0x0010), 0u);
    EXPECT_NE(timeKillEvent(0), 0u);
}

// The kill always waits for a running call, so asking for it is accepted.
TEST(Timer, SynchronousKillIsAccepted) {
    Probe probe;
    const UINT id = timeSetEvent(20, 30, ProbeProc, reinterpret_cast<DWORD_PTR>(&probe),
                                 TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 2);
    EXPECT_EQ(timeKillEvent(id), 0u);
}

// A thread that cannot be started gives identifier 0, not an exception; the
// next creation works again.
TEST(Timer, ThreadThatCannotStartGivesIdZero) {
    Probe probe;
    mmtimer::FailThreadStarts(true);
    const UINT failed = Start(probe, 20);
    mmtimer::FailThreadStarts(false);
    EXPECT_EQ(failed, 0u);
    const UINT id = Start(probe, 20);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 1);
    EXPECT_EQ(timeKillEvent(id), 0u);
}

TEST(Timer, OneShotIsCalledOnceAfterItsDelayAndItsIdThenExpires) {
    Probe probe;
    const Clock::time_point created = Clock::now();
    const UINT id = Start(probe, 60, TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 1);
    while (probe.finished.load() < 1) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_GE(probe.Calls()[0] - created, milliseconds(60));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(probe.Count(), 1u);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(Timer, KilledOneShotIsNeverCalled) {
    Probe probe;
    const UINT id = Start(probe, 80, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), 0u);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(probe.Count(), 0u);
}

// As on Windows, one thread makes the calls of all timers: a one-shot timer
// that a call sets for 1 ms later is called only after that call returned,
// however long it takes. A chain of one-shot timers relies on it to store the
// new id before the new timer can fire.
struct Chain {
    Probe next;
    std::atomic<UINT> nextId{0};
    std::atomic<bool> firstReturned{false};
    std::atomic<bool> idStoredBeforeNextCall{false};
};

void CALLBACK SetsNextAndLingers(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto *chain = reinterpret_cast<Chain *>(user);
    chain->nextId = Start(chain->next, 1, TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
    std::this_thread::sleep_for(milliseconds(80));
    chain->firstReturned = true;
}

TEST(Timer, TimerSetInsideACallIsNotCalledBeforeThatCallReturns) {
    Chain chain;
    const UINT first = timeSetEvent(10, 30, SetsNextAndLingers, reinterpret_cast<DWORD_PTR>(&chain),
                                    TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(first, 0u);
    WaitForCalls(chain.next, 1);
    EXPECT_TRUE(chain.firstReturned.load()) << "the new timer was called during the old call";
    {
        std::lock_guard lock(chain.next.mutex);
        EXPECT_EQ(chain.next.ids[0], chain.nextId.load());
    }
    // Both procedures still touch the chain after the call is seen, and a
    // fired one-shot cannot be killed (its id has expired): the chain, on
    // this stack, may go only once each has made its last touch.
    while (chain.next.finished.load() < 1 || !chain.firstReturned.load()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(Kernel, SleepBlocksAtLeastTheGivenTime) {
    for (DWORD ms : {0u, 1u, 50u}) {
        const Clock::time_point before = Clock::now();
        Sleep(ms);
        EXPECT_GE(Clock::now() - before, milliseconds(ms));
    }
}

}  // namespace
