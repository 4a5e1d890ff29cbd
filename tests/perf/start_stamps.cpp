// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The milestones of one start, stamped on the wall clock without a tracer:
// preloaded (LD_PRELOAD) into the program by tests/perf/startup.sh, it
// writes one line "UNIX-TIME EVENT DETAIL" per milestone to the file that
// TAVREK_START_STAMPS names. strace stops the process at every system call
// and moves every figure after the first; this costs a clock read and a
// write(2) per milestone, and only the few calls listed here are wrapped:
//   main        the dynamic loader is done, main() is entered
//   qapp        QApplication's constructor begins / ends
//   connect     a socket connection (its address: the X server, the sound
//               server, D-Bus), each on its return
//   sleep       a wait of 100 ms or more begins / ends (the start delay)
//   pa_connect  a playback stream is connected to the server
//   pa_write    the first write of samples into a playback stream, for
//               each way of placing them (seek mode)
//   dialog      the first window is shown (QWidget::setVisible(true))
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int logFd = -1;

void Stamp(const char *event, const char *detail) {
    if (logFd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[256];
    const int n =
        std::snprintf(line, sizeof line, "%lld.%06ld %s %s\n", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000, event, detail != nullptr ? detail : "-");
    if (n > 0) {
        (void)!write(logFd, line, static_cast<std::size_t>(n < 256 ? n : 255));
    }
}

template <typename F>
F Next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Open() {
    const char *path = std::getenv("TAVREK_START_STAMPS");
    if (path != nullptr && *path != '\0') {
        logFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    // The program's children (none today) stamp nothing.
    unsetenv("LD_PRELOAD");
}

using MainFn = int (*)(int, char **, char **);
MainFn realMain = nullptr;

int StampedMain(int argc, char **argv, char **envp) {
    Stamp("main", "-");
    return realMain(argc, argv, envp);
}

bool LongWait(const timespec *t) {
    return t != nullptr && (t->tv_sec > 0 || t->tv_nsec >= 100000000L);
}

std::atomic<bool> wrote[4]{};

}  // namespace

extern "C" {

int __libc_start_main(MainFn main, int argc, char **argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void *stackEnd) {
    using Start = int (*)(MainFn, int, char **, void (*)(), void (*)(), void (*)(), void *);
    realMain = main;
    return Next<Start>("__libc_start_main")(StampedMain, argc, argv, init, fini, rtldFini,
                                            stackEnd);
}

int connect(int fd, const sockaddr *address, socklen_t length) {
    using Fn = int (*)(int, const sockaddr *, socklen_t);
    static const Fn real = Next<Fn>("connect");
    const int result = real(fd, address, length);
    char detail[160] = "-";
    if (address != nullptr && address->sa_family == AF_UNIX) {
        const auto *un = reinterpret_cast<const sockaddr_un *>(address);
        // An abstract address starts with a NUL; its name follows.
        const char *name = un->sun_path[0] != '\0' ? un->sun_path : un->sun_path + 1;
        std::snprintf(detail, sizeof detail, "%s%s", un->sun_path[0] != '\0' ? "" : "@", name);
    } else if (address != nullptr) {
        std::snprintf(detail, sizeof detail, "family=%d", address->sa_family);
    }
    Stamp(result == 0 ? "connect" : "connect-failed", detail);
    return result;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remain) {
    using Fn = int (*)(clockid_t, int, const timespec *, timespec *);
    static const Fn real = Next<Fn>("clock_nanosleep");
    const bool stamp = flags == 0 && LongWait(request);
    if (stamp) {
        Stamp("sleep", "begin");
    }
    const int result = real(clock, flags, request, remain);
    if (stamp) {
        Stamp("sleep", "end");
    }
    return result;
}

int nanosleep(const timespec *request, timespec *remain) {
    using Fn = int (*)(const timespec *, timespec *);
    static const Fn real = Next<Fn>("nanosleep");
    const bool stamp = LongWait(request);
    if (stamp) {
        Stamp("sleep", "begin");
    }
    const int result = real(request, remain);
    if (stamp) {
        Stamp("sleep", "end");
    }
    return result;
}

// libpulse's, by their C declarations (the program links libpulse itself).
int pa_stream_connect_playback(void *stream, const char *device, const void *attributes, int flags,
                               const void *volume, void *syncStream) {
    using Fn = int (*)(void *, const char *, const void *, int, const void *, void *);
    static const Fn real = Next<Fn>("pa_stream_connect_playback");
    Stamp("pa_connect", "-");
    return real(stream, device, attributes, flags, volume, syncStream);
}

int pa_stream_write(void *stream, const void *data, std::size_t bytes, void (*freeCb)(void *),
                    std::int64_t offset, int seek) {
    using Fn = int (*)(void *, const void *, std::size_t, void (*)(void *), std::int64_t, int);
    static const Fn real = Next<Fn>("pa_stream_write");
    // The first write of each seek mode: the answer to the stream's first
    // request, and the first block put in place of what the queue held.
    if (seek >= 0 && seek < 4 && !wrote[seek].exchange(true)) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "seek=%d bytes=%zu", seek, bytes);
        Stamp("pa_write", detail);
    }
    return real(stream, data, bytes, freeCb, offset, seek);
}

// Qt's, by their mangled names (Qt 6: QApplication(int &, char **, int),
// QWidget::setVisible(bool)).
void _ZN12QApplicationC1ERiPPci(void *self, int &argc, char **argv, int flags) {
    using Fn = void (*)(void *, int &, char **, int);
    static const Fn real = Next<Fn>("_ZN12QApplicationC1ERiPPci");
    Stamp("qapp", "begin");
    real(self, argc, argv, flags);
    Stamp("qapp", "end");
}

void _ZN7QWidget10setVisibleEb(void *self, bool visible) {
    using Fn = void (*)(void *, bool);
    static const Fn real = Next<Fn>("_ZN7QWidget10setVisibleEb");
    static std::atomic<bool> shown{false};
    if (visible && !shown.exchange(true)) {
        Stamp("dialog", "show");
    }
    real(self, visible);
}

}  // extern "C"
