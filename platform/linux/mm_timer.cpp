// The periodic multimedia timer on Linux: one thread per timer, calling the
// procedure on absolute deadlines (creation + k periods), so that a slow call
// or a late wake-up does not shift the calls that follow. Calls of one timer
// never overlap. Killing a timer returns once no call is running and none
// will follow; from inside the timer's own procedure it only stops the calls.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    UINT id = 0;
    LPTIMECALLBACK procedure = nullptr;
    DWORD_PTR user = 0;
    Clock::duration period{};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;  // guarded by mutex
    std::thread thread;
};

struct TimerTable {
    std::mutex mutex;
    std::map<UINT, std::shared_ptr<Timer>> timers;
    UINT lastId = 0;
};

// Never destroyed: a timer may still run while the process exits.
TimerTable &Table() {
    static TimerTable *table = new TimerTable;
    return *table;
}

void RunTimer(std::shared_ptr<Timer> timer) {
    Clock::time_point deadline = Clock::now() + timer->period;
    std::unique_lock lock(timer->mutex);
    for (;;) {
        if (timer->wake.wait_until(lock, deadline, [&] { return timer->stopped; })) {
            return;
        }
        lock.unlock();
        timer->procedure(timer->id, 0, timer->user, 0, 0);
        lock.lock();
        deadline += timer->period;
        // After a stall of more than a period the missed deadlines are skipped,
        // not made up in a burst; the calls stay on the same grid.
        const Clock::time_point now = Clock::now();
        while (now - deadline >= timer->period) {
            deadline += timer->period;
        }
    }
}

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    // Only periodic timers are needed. timeKillEvent always waits for a call
    // in progress here, so TIME_KILL_SYNCHRONOUS asks for nothing more.
    if (delay == 0 || callback == nullptr || (flags & ~TIME_KILL_SYNCHRONOUS) != TIME_PERIODIC) {
        return 0;
    }
    auto timer = std::make_shared<Timer>();
    timer->procedure = callback;
    timer->user = user;
    timer->period = std::chrono::milliseconds(delay);

    TimerTable &table = Table();
    std::lock_guard tableLock(table.mutex);
    do {
        ++table.lastId;
    } while (table.lastId == 0 || table.timers.count(table.lastId) != 0);
    timer->id = table.lastId;
    table.timers.emplace(timer->id, timer);
    // Started under the table's lock, so that a kill of this id (which needs
    // the lock) finds the thread already there.
    timer->thread = std::thread(RunTimer, timer);
    return timer->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    std::shared_ptr<Timer> timer;
    {
        TimerTable &table = Table();
        std::lock_guard tableLock(table.mutex);
        auto found = table.timers.find(timerId);
        if (found == table.timers.end()) {
            return MMSYSERR_INVALPARAM;
        }
        timer = found->second;
        table.timers.erase(found);
    }
    {
        std::lock_guard lock(timer->mutex);
        timer->stopped = true;
    }
    timer->wake.notify_all();
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Called by the timer's own procedure: the thread ends when it returns.
        timer->thread.detach();
    } else {
        timer->thread.join();
    }
    return MMSYSERR_NOERROR;
}
