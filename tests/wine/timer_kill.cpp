// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Kills a periodic multimedia timer while its procedure is inside a call that
// sleeps 300 ms, and reports whether that call had finished when
// timeKillEvent returned: once for a timer made with TIME_KILL_SYNCHRONOUS,
// as the program makes its refill timer, and once without, for comparison.
// The wine tests run it; the kill of the program's close must not return
// while a refill still writes into the buffer that the close then frees.
// Prints one line per timer; exit code 0 when the TIME_KILL_SYNCHRONOUS kill
// waited for the call and no call followed it, 1 otherwise.
#include <windows.h>
// mmsystem.h needs the types of windows.h first.
#include <mmsystem.h>

#include <cstdio>

namespace {

constexpr UINT kPeriodMs = 100;
constexpr DWORD kCallMs = 300;

struct Probe {
    volatile LONG inCall = 0;
    volatile LONG calls = 0;
    volatile LONG finished = 0;
};

void CALLBACK SlowProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto *probe = reinterpret_cast<Probe *>(user);
    InterlockedIncrement(&probe->calls);
    InterlockedExchange(&probe->inCall, 1);
    Sleep(kCallMs);
    InterlockedExchange(&probe->inCall, 0);
    InterlockedIncrement(&probe->finished);
}

struct Outcome {
    bool made = false;
    bool caughtInCall = false;
    bool finishedAtReturn = false;
    DWORD killMs = 0;
    LONG callsAfter = 0;
};

Outcome KillDuringACall(UINT flags) {
    Outcome outcome;
    Probe probe;
    const UINT id =
        timeSetEvent(kPeriodMs, 10, SlowProc, reinterpret_cast<DWORD_PTR>(&probe), flags);
    if (id == 0) {
        return outcome;
    }
    outcome.made = true;
    for (int waited = 0; probe.inCall == 0 && waited < 5000; ++waited) {
        Sleep(1);
    }
    // Well inside the 300 ms of the call.
    Sleep(50);
    outcome.caughtInCall = probe.inCall != 0;
    const DWORD before = GetTickCount();
    timeKillEvent(id);
    outcome.finishedAtReturn = probe.inCall == 0 && probe.finished == probe.calls;
    outcome.killMs = GetTickCount() - before;
    const LONG callsAtReturn = probe.calls;
    // Let a call that the kill did not wait for end before the probe goes.
    Sleep(kCallMs + 3 * kPeriodMs);
    outcome.callsAfter = probe.calls - callsAtReturn;
    return outcome;
}

void Print(const char *name, const Outcome &outcome) {
    if (!outcome.made) {
        std::printf("%s: timer not made\n", name);
        return;
    }
    std::printf(
        "%s: caught in call %s, finished when timeKillEvent returned %s, kill took %lu ms, "
        "calls after %ld\n",
        name, outcome.caughtInCall ? "yes" : "no", outcome.finishedAtReturn ? "yes" : "no",
        static_cast<unsigned long>(outcome.killMs), static_cast<long>(outcome.callsAfter));
}

}  // namespace

int main() {
    const Outcome synchronous = KillDuringACall(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    Print("TIME_PERIODIC | TIME_KILL_SYNCHRONOUS", synchronous);
    const Outcome plain = KillDuringACall(TIME_PERIODIC);
    Print("TIME_PERIODIC", plain);
    std::fflush(stdout);
    return synchronous.made && synchronous.caughtInCall && synchronous.finishedAtReturn &&
                   synchronous.callsAfter == 0
               ? 0
               : 1;
}
