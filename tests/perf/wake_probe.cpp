// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// wake_probe: how late the machine lets a thread wake up. Sleeps 2 ms at a
// time on the monotonic clock for SECONDS and prints every wake-up that came
// LATE_MS or more after its time, as "UNIX-SECONDS LATE-MS" (when it was due,
// and how late it came), then a last line
// "wakeups=N late=K worst_ms=W". Run at a real-time priority (chrt -f) it
// waits for no ordinary thread of the machine: what still delays it is the
// machine itself (its processors taken away by the host, the kernel with
// preemption off). Exit 0, or 2 on a usage error.
//
//   wake_probe SECONDS [LATE_MS]   (LATE_MS default 20)
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wake_probe SECONDS [LATE_MS]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double lateMs = argc == 3 ? std::atof(argv[2]) : 20.0;
    if (!(seconds > 0) || !(lateMs > 0)) {
        std::fprintf(stderr, "wake_probe: SECONDS and LATE_MS must be positive\n");
        return 2;
    }
    constexpr double kSleepMs = 2.0;
    const double start = Seconds(CLOCK_MONOTONIC);
    long wakeups = 0;
    long late = 0;
    double worst = 0;
    while (Seconds(CLOCK_MONOTONIC) - start < seconds) {
        const double before = Seconds(CLOCK_MONOTONIC);
        const timespec nap{0, static_cast<long>(kSleepMs * 1e6)};
        nanosleep(&nap, nullptr);
        const double ms = (Seconds(CLOCK_MONOTONIC) - before) * 1000.0 - kSleepMs;
        ++wakeups;
        worst = ms > worst ? ms : worst;
        if (ms >= lateMs) {
            ++late;
            std::printf("%.3f %.1f\n", Seconds(CLOCK_REALTIME) - ms / 1000.0, ms);
            std::fflush(stdout);
        }
    }
    std::printf("wakeups=%ld late=%ld worst_ms=%.1f\n", wakeups, late, worst);
    return 0;
}
