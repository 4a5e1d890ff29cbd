// The periodic multimedia timer on Linux: one thread per timer, making the k-th
// call when the time of device_clock.h has advanced k periods since the
// timer's creation. While the wave device plays a block that time is the
// device's own sample clock, so the calls keep their place in the block however
// fast or slow the device runs, stop while it stalls or is lost, and go on
// where they were when it resumes. Otherwise it is the system clock, on which
// calls missed by more than a period (the process stopped) are skipped rather
// than made up in a burst. Calls of one timer never overlap. Killing a timer
// returns once no call is running and none will follow; from inside the
// timer's own procedure it only stops the calls.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/format.h"
#include "platform/linux/device_clock.h"
#include "platform/winapi.h"

namespace {

using deviceclock::Clock;
// One sample of the device's format.
using Samples = std::chrono::duration<std::int64_t, std::ratio<1, kSampleRate>>;

Clock::duration Span(std::int64_t samples) {
    return std::chrono::duration_cast<Clock::duration>(Samples(samples));
}

Clock::time_point SteadyNow() {
    return Clock::now();
}

// The device time: a value on the system clock, or the playing block's
// consumed samples counted from the time at its write.
struct DeviceTime {
    bool followsDevice = false;
    Clock::duration anchor{};         // the time at the anchor
    Clock::time_point anchorAt{};     // the system clock then (system clock mode)
    std::int64_t consumedBefore = 0;  // samples taken before the last callback
    std::int64_t lastChunk = 0;       // samples the last callback took
    Clock::time_point lastCallback{};
    bool called = false;  // a callback came since the write
};

struct Timer {
    UINT id = 0;
    LPTIMECALLBACK procedure = nullptr;
    DWORD_PTR user = 0;
    Clock::duration period{};
    Clock::duration created{};  // device time at the creation
    bool stopped = false;
    bool waiting = false;
    std::uint64_t seen = 0;  // the generation looked at before waiting
    std::thread thread;
};

// Everything below is guarded by `mutex`. The device callback takes it
// briefly; nothing holding it calls into SDL.
struct State {
    std::mutex mutex;
    std::condition_variable wake;     // the timers' threads wait on it
    std::condition_variable settled;  // a timer went to wait
    DeviceTime time;
    Clock::time_point (*now)() = SteadyNow;
    bool scripted = false;
    // The earliest device time that a timer waits for a callback to reach;
    // callbacks before it wake nobody.
    Clock::duration wanted = Clock::duration::max();
    std::uint64_t generation = 0;  // counts changes of the time
    std::map<UINT, std::shared_ptr<Timer>> timers;
    UINT lastId = 0;
    bool failThreadStarts = false;
};

// Never destroyed: a timer may still run while the process exits.
State &Shared() {
    static State *state = new State;
    return *state;
}

Clock::duration DeviceNow(const State &state, Clock::time_point now) {
    const DeviceTime &time = state.time;
    if (!time.followsDevice) {
        return time.anchor + (now - time.anchorAt);
    }
    Clock::duration value = time.anchor + Span(time.consumedBefore);
    if (time.called) {
        // The samples of the last callback play out at the system clock's
        // pace, but never beyond what the device took.
        const Clock::duration since = std::max(now - time.lastCallback, Clock::duration::zero());
        value += std::min(since, Span(time.lastChunk));
    }
    return value;
}

// How far the device time can go before the next callback.
Clock::duration Reach(const State &state) {
    const DeviceTime &time = state.time;
    return time.anchor + Span(time.consumedBefore + time.lastChunk);
}

// After a change of the time; the caller holds the lock.
void Changed(State &state, bool wakeAll) {
    ++state.generation;
    if (wakeAll || state.scripted || Reach(state) >= state.wanted) {
        state.wanted = Clock::duration::max();
        state.wake.notify_all();
    }
}

void RunTimer(std::shared_ptr<Timer> timer) {
    State &state = Shared();
    std::unique_lock lock(state.mutex);
    std::uint64_t calls = 0;
    while (!timer->stopped) {
        Clock::time_point now = state.now();
        Clock::duration elapsed = DeviceNow(state, now) - timer->created;
        const Clock::duration due = timer->period * static_cast<std::int64_t>(calls + 1);
        if (elapsed >= due) {
            lock.unlock();
            timer->procedure(timer->id, 0, timer->user, 0, 0);
            lock.lock();
            ++calls;
            if (!state.time.followsDevice) {
                // On the system clock, after a stall of more than a period the
                // missed calls are skipped; the calls stay on the same grid.
                now = state.now();
                elapsed = DeviceNow(state, now) - timer->created;
                while (elapsed - timer->period * static_cast<std::int64_t>(calls + 1) >=
                       timer->period) {
                    ++calls;
                }
            }
            continue;
        }
        timer->waiting = true;
        timer->seen = state.generation;
        state.settled.notify_all();
        if (state.scripted) {
            state.wake.wait(lock);
        } else if (!state.time.followsDevice || timer->created + due <= Reach(state)) {
            state.wake.wait_until(lock, now + (due - elapsed));
        } else {
            // Only a callback of the device can bring the call.
            state.wanted = std::min(state.wanted, timer->created + due);
            state.wake.wait(lock);
        }
        timer->waiting = false;
    }
}

}  // namespace

void deviceclock::BlockStarted() {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    const Clock::duration value = DeviceNow(state, state.now());
    state.time = DeviceTime{};
    state.time.followsDevice = true;
    state.time.anchor = value;
    Changed(state, true);
}

void deviceclock::BlockConsumed(std::uint32_t samples) {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    DeviceTime &time = state.time;
    if (!time.followsDevice) {
        return;
    }
    time.consumedBefore += time.lastChunk;
    time.lastChunk = samples;
    time.lastCallback = state.now();
    time.called = true;
    Changed(state, false);
}

void deviceclock::BlockStopped() {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    if (!state.time.followsDevice) {
        return;
    }
    const Clock::time_point now = state.now();
    const Clock::duration value = DeviceNow(state, now);
    state.time = DeviceTime{};
    state.time.anchor = value;
    state.time.anchorAt = now;
    Changed(state, true);
}

void deviceclock::SetTimeSource(Clock::time_point (*now)()) {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    // The time goes on from where it stands, on the new clock; between two
    // callbacks the filling in starts again.
    const Clock::time_point next = now != nullptr ? now() : SteadyNow();
    if (!state.time.followsDevice) {
        state.time.anchor = DeviceNow(state, state.now());
        state.time.anchorAt = next;
    } else {
        state.time.lastCallback = next;
    }
    state.now = now != nullptr ? now : SteadyNow;
    state.scripted = now != nullptr;
    Changed(state, true);
}

void deviceclock::TimeMoved() {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    Changed(state, true);
}

void deviceclock::WaitUntilTimersSettle() {
    State &state = Shared();
    std::unique_lock lock(state.mutex);
    state.settled.wait(lock, [&state] {
        return std::all_of(state.timers.begin(), state.timers.end(), [&state](const auto &entry) {
            return entry.second->waiting && entry.second->seen == state.generation;
        });
    });
}

void deviceclock::FailTimerThreadStarts(bool fail) {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    state.failThreadStarts = fail;
}

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    // Only periodic timers are needed; their kill always waits for a running
    // call, so asking for that explicitly changes nothing.
    if (delay == 0 || callback == nullptr ||
        (flags != TIME_PERIODIC && flags != (TIME_PERIODIC | TIME_KILL_SYNCHRONOUS))) {
        return 0;
    }
    auto timer = std::make_shared<Timer>();
    timer->procedure = callback;
    timer->user = user;
    timer->period = std::chrono::milliseconds(delay);

    State &state = Shared();
    std::lock_guard lock(state.mutex);
    do {
        ++state.lastId;
    } while (state.lastId == 0 || state.timers.count(state.lastId) != 0);
    timer->id = state.lastId;
    timer->created = DeviceNow(state, state.now());
    // Started under the lock, so that a kill of this id (which needs the
    // lock) finds the thread already there; the thread waits for the lock.
    try {
        if (state.failThreadStarts) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        timer->thread = std::thread(RunTimer, timer);
    } catch (const std::system_error &) {
        return 0;
    }
    state.timers.emplace(timer->id, timer);
    return timer->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    State &state = Shared();
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(state.mutex);
        auto found = state.timers.find(timerId);
        if (found == state.timers.end()) {
            return MMSYSERR_INVALPARAM;
        }
        timer = found->second;
        state.timers.erase(found);
        timer->stopped = true;
        state.wake.notify_all();
        // A settle call waiting for this timer looks at the others now.
        state.settled.notify_all();
    }
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Called by the timer's own procedure: the thread ends when it returns.
        timer->thread.detach();
    } else {
        timer->thread.join();
    }
    return MMSYSERR_NOERROR;
}
