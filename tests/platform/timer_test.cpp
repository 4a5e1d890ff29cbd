// The periodic timer on Linux: first call a full period after creation, calls
// on a fixed grid that a slow procedure does not shift, no overlapping calls,
// and a kill that waits for a running call and stops all further ones, also
// when the procedure kills its own timer. With a scripted system clock and a
// scripted device: while a block plays the calls follow the samples that the
// device consumed, for a device running fast or slow against the system
// clock, and stop and resume in step with a device that stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/device_clock.h"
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
    deviceclock::FailTimerThreadStarts(true);
    const UINT failed = Start(probe, 20);
    deviceclock::FailTimerThreadStarts(false);
    EXPECT_EQ(failed, 0u);
    const UINT id = Start(probe, 20);
    ASSERT_NE(id, 0u);
    WaitForCalls(probe, 1);
    EXPECT_EQ(timeKillEvent(id), 0u);
}

// ---- the device's sample clock, scripted -------------------------------------

constexpr std::int64_t kRate = 44100;
constexpr std::uint32_t kChunk = 2048;  // samples per device callback
constexpr UINT kPeriodMs = 500;
// The program writes its block 200 ms after creating the timer: call k then
// comes when the device has taken 500 k - 200 ms of the block.
constexpr std::int64_t kWriteAfterMs = 200;

std::atomic<Clock::rep> scriptedNow{0};
// Samples of the block that the scripted device has taken so far.
std::atomic<std::int64_t> deviceTaken{0};

Clock::time_point ScriptedNow() {
    return Clock::time_point(Clock::duration(scriptedNow.load()));
}

// What the device had taken at each call.
struct DeviceProbe {
    std::mutex mutex;
    std::vector<std::int64_t> taken;
};

void CALLBACK DeviceProbeProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto *probe = reinterpret_cast<DeviceProbe *>(user);
    std::lock_guard lock(probe->mutex);
    probe->taken.push_back(deviceTaken.load());
}

// The test decides what the system clock says and when the device takes how
// many samples; after each step it waits until the timer has acted on it.
class DeviceClock : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedNow = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count();
        deviceTaken = 0;
        deviceclock::SetTimeSource(ScriptedNow);
    }
    void TearDown() override {
        if (id_ != 0) {
            timeKillEvent(id_);
        }
        deviceclock::BlockStopped();
        deviceclock::SetTimeSource(nullptr);
    }
    void Create() {
        id_ = timeSetEvent(kPeriodMs, 30, DeviceProbeProc, reinterpret_cast<DWORD_PTR>(&probe_),
                           TIME_PERIODIC);
        ASSERT_NE(id_, 0u);
        deviceclock::WaitUntilTimersSettle();
    }
    void Advance(Clock::duration step) {
        scriptedNow += step.count();
        deviceclock::TimeMoved();
        deviceclock::WaitUntilTimersSettle();
    }
    void Callback(std::uint32_t samples) {
        deviceTaken += samples;
        deviceclock::BlockConsumed(samples);
        deviceclock::WaitUntilTimersSettle();
    }
    // The device plays `seconds` of its own samples, one callback of 2048
    // samples after another, its clock `speed` times the system clock's; the
    // system clock is also looked at three times between two callbacks.
    void Play(double seconds, double speed) {
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(kChunk / (kRate * speed)));
        const auto callbacks = static_cast<int>(seconds * kRate / kChunk);
        for (int i = 0; i < callbacks; ++i) {
            for (int part = 0; part < 4; ++part) {
                Advance(interval / 4);
            }
            Callback(kChunk);
        }
    }
    std::vector<std::int64_t> Taken() {
        std::lock_guard lock(probe_.mutex);
        return probe_.taken;
    }
    std::size_t Calls() { return Taken().size(); }
    // Call k (from 1) comes once the device has taken 500 k - 200 ms of the
    // block, and within two callbacks of it: never before, never much after.
    void ExpectCallsAtDeviceSamples() {
        const std::vector<std::int64_t> taken = Taken();
        for (std::size_t k = 1; k <= taken.size(); ++k) {
            const std::int64_t due =
                (static_cast<std::int64_t>(k) * kPeriodMs - kWriteAfterMs) * kRate / 1000;
            EXPECT_GE(taken[k - 1], due) << "call " << k << " before the device got there";
            EXPECT_LE(taken[k - 1], due + 2 * kChunk) << "call " << k << " late";
        }
    }

    DeviceProbe probe_;
    UINT id_ = 0;
};

TEST_F(DeviceClock, FirstCallComesOnePeriodAfterCreationOnAnIdleDevice) {
    Create();
    Advance(std::chrono::milliseconds(499));
    EXPECT_EQ(Calls(), 0u);
    Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Calls(), 1u);
    Advance(std::chrono::milliseconds(499));
    EXPECT_EQ(Calls(), 1u);
    Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Calls(), 2u);
}

// 5 % fast or slow is 25 ms a period: on the system clock the calls would
// lie a whole half away from their place in the block after 10 s.
TEST_F(DeviceClock, CallsFollowTheSamplesOfADeviceRunningFastOrSlow) {
    for (const double speed : {1.05, 0.95, 1.0}) {
        SCOPED_TRACE("device clock x " + std::to_string(speed));
        TearDown();
        SetUp();
        probe_.taken.clear();
        Create();
        Advance(std::chrono::milliseconds(kWriteAfterMs));
        deviceclock::BlockStarted();
        Play(20.0, speed);
        // 20 s of samples and the 200 ms before the write: 40 calls.
        EXPECT_EQ(Calls(), 40u);
        ExpectCallsAtDeviceSamples();
        timeKillEvent(id_);
        id_ = 0;
    }
}

// A device that stops taking samples (the process stopped, the server lost)
// stops the calls with it, however long the system clock runs on; when it
// takes samples again the calls go on at their places, without a burst.
TEST_F(DeviceClock, DeviceThatStopsStopsTheCallsAndTheyResumeInStep) {
    Create();
    Advance(std::chrono::milliseconds(kWriteAfterMs));
    deviceclock::BlockStarted();
    Play(3.0, 1.0);
    const std::size_t before = Calls();
    for (int i = 0; i < 50; ++i) {
        Advance(std::chrono::milliseconds(100));
    }
    // At most the call that the last callback's samples already reached.
    EXPECT_LE(Calls(), before + 1);
    const std::size_t stalled = Calls();
    // One long step, as after SIGCONT: the clock has jumped 10 s.
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Calls(), stalled);
    Play(3.0, 1.0);
    EXPECT_EQ(Calls(), 12u);  // 6 s of samples and the 200 ms before the write
    ExpectCallsAtDeviceSamples();
}

// Once the block is handed back the system clock stands in again, from the
// time the device had reached.
TEST_F(DeviceClock, SystemClockStandsInAgainAfterTheBlock) {
    Create();
    Advance(std::chrono::milliseconds(kWriteAfterMs));
    deviceclock::BlockStarted();
    Play(1.0, 0.9);
    ExpectCallsAtDeviceSamples();
    const std::size_t played = Calls();
    deviceclock::BlockStopped();
    deviceclock::WaitUntilTimersSettle();
    Advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(Calls(), played + 2);
}

TEST(Kernel, SleepBlocksAtLeastTheGivenTime) {
    for (DWORD ms : {0u, 1u, 50u}) {
        const Clock::time_point before = Clock::now();
        Sleep(ms);
        EXPECT_GE(Clock::now() - before, milliseconds(ms));
    }
}

}  // namespace
