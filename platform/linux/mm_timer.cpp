// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The multimedia timers on Linux, on the system clock, as Windows makes them:
// one thread makes the calls of every timer, one call at a time, so a timer
// set from inside a call cannot fire before that call has returned. A
// one-shot timer is called once, its delay after its creation, and its id is
// no longer valid from then on. A periodic timer makes its k-th call k periods
// after its creation, on a grid that a slow procedure does not shift; calls
// missed by more than a period (the process was stopped) are skipped rather
// than made up in a burst. Killing a timer from another thread returns once
// no call of it is running and none will follow; from inside its own call it
// only stops the calls that would follow. The thread starts with the first
// timer and ends when none is left.
#include "platform/linux/mm_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    LPTIMECALLBACK procedure = nullptr;
    DWORD_PTR user = 0;
    bool periodic = false;
    Clock::duration period{};
    Clock::time_point created{};
    std::uint64_t calls = 0;  // made so far
    Clock::time_point due{};  // of the next call
};

// Everything is guarded by `mutex`; no procedure is called while it is held.
struct State {
    std::mutex mutex;
    std::condition_variable wake;      // the thread waits on it
    std::condition_variable returned;  // a call has returned
    std::map<UINT, Timer> timers;
    UINT lastId = 0;
    UINT calling = 0;  // the timer whose call is running, 0 when none
    bool threadRunning = false;
    std::thread::id thread;  // of the running thread
    bool failThreadStarts = false;
};

// Never destroyed: a timer may still run while the process exits.
State &Shared() {
    static State *state = new State;
    return *state;
}

void RunTimers() {
    State &state = Shared();
    std::unique_lock lock(state.mutex);
    state.thread = std::this_thread::get_id();
    while (!state.timers.empty()) {
        auto next = state.timers.begin();
        for (auto it = state.timers.begin(); it != state.timers.end(); ++it) {
            if (it->second.due < next->second.due) {
                next = it;
            }
        }
        const Clock::time_point now = Clock::now();
        // A copy: the timer may be killed while the thread waits.
        const Clock::time_point due = next->second.due;
        if (due > now) {
            state.wake.wait_until(lock, due);
            continue;
        }
        const UINT id = next->first;
        const Timer timer = next->second;
        if (timer.periodic) {
            Timer &kept = next->second;
            ++kept.calls;
            kept.due = kept.created + kept.period * static_cast<std::int64_t>(kept.calls + 1);
            // Calls missed by more than a period are skipped; the grid stays.
            while (now - kept.due >= kept.period) {
                ++kept.calls;
                kept.due += kept.period;
            }
        } else {
            state.timers.erase(next);
        }
        state.calling = id;
        lock.unlock();
        timer.procedure(id, 0, timer.user, 0, 0);
        lock.lock();
        state.calling = 0;
        state.returned.notify_all();
    }
    state.threadRunning = false;
}

}  // namespace

void mmtimer::FailThreadStarts(bool fail) {
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    state.failThreadStarts = fail;
}

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    const UINT kinds = TIME_PERIODIC | TIME_KILL_SYNCHRONOUS;
    if (delay == 0 || callback == nullptr || (flags & ~kinds) != 0) {
        return 0;
    }
    State &state = Shared();
    std::lock_guard lock(state.mutex);
    // The tests' stand-in for a system out of threads; it holds whether or
    // not the thread is running at this moment, so that they do not depend
    // on when it leaves.
    if (state.failThreadStarts) {
        return 0;
    }
    if (!state.threadRunning) {
        try {
            // Detached: it ends by itself once no timer is left, after which
            // it touches nothing. It waits for the lock, so it finds the new
            // timer.
            std::thread(RunTimers).detach();
        } catch (const std::system_error &) {
            return 0;
        }
        state.threadRunning = true;
    }
    do {
        ++state.lastId;
    } while (state.lastId == 0 || state.timers.count(state.lastId) != 0 ||
             state.lastId == state.calling);
    Timer timer;
    timer.procedure = callback;
    timer.user = user;
    timer.periodic = (flags & TIME_PERIODIC) != 0;
    timer.period = std::chrono::milliseconds(delay);
    timer.created = Clock::now();
    timer.due = timer.created + timer.period;
    state.timers.emplace(state.lastId, timer);
    state.wake.notify_all();
    return state.lastId;
}

MMRESULT timeKillEvent(UINT timerId) {
    State &state = Shared();
    std::unique_lock lock(state.mutex);
    auto found = state.timers.find(timerId);
    if (found == state.timers.end()) {
        // Never made, killed already, or a one-shot that has fired.
        return MMSYSERR_INVALPARAM;
    }
    state.timers.erase(found);
    state.wake.notify_all();
    if (state.thread != std::this_thread::get_id()) {
        state.returned.wait(lock, [&state, timerId] { return state.calling != timerId; });
    }
    return MMSYSERR_NOERROR;
}
