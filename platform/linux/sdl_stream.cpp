// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The stream over SDL2's audio subsystem: PipeWire's own protocol, ALSA and
// the rest of SDL's drivers (its disk driver serves the platform tests).
//
// SDL 2.26 lets a program ask only for the callback's size, `samples`. With
// PipeWire's own driver that is the graph's period (node.latency), and each
// process call fills exactly one callback buffer: a buffer shorter than the
// period the graph runs at leaves the rest of each cycle empty, so 2048
// samples (46 ms). PulseAudio is not served here: SDL's driver makes the
// server's whole queue one callback buffer, which wakes the server far more
// often than the tone needs (pulse_stream.cpp).
//
// SDL waits for the server without a limit where a driver sets up a
// connection or a stream (PipeWire's: until the server answers). A server
// that hangs would then hold the caller, the user-interface thread when it
// reopens the device, for as long as it hangs. So the calls that reach the
// server (starting the subsystem, opening, closing, shutting down) run on a
// thread of this file's own, one at a time, and the caller waits for each at
// most kServerReplyLimitMs. A call that is not done by then counts as failed
// (an open that completes later closes its device again); while it still
// waits, a further open fails at once and a close is queued behind it.
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/format.h"
#include "platform/linux/audio_stream.h"

namespace {

constexpr Uint16 kCallbackSamples = 2048;

// The open device; written by the wave output's calls, read by the callback.
std::atomic<SDL_AudioDeviceID> openDevice{0};
std::atomic<audiostream::FillFunction> fillFunction{nullptr};

// The thread that makes SDL's calls that may wait for the server.
struct Caller {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;  // the first one is running
    bool started = false;
};
Caller &caller = *new Caller;  // never destroyed: its thread may outlive exit

void CallerThread() {
    std::unique_lock lock(caller.lock);
    for (;;) {
        caller.changed.wait(lock, [] { return !caller.jobs.empty(); });
        std::function<void()> job = caller.jobs.front();
        lock.unlock();
        job();
        lock.lock();
        caller.jobs.pop_front();
        caller.changed.notify_all();
    }
}

enum class Busy { Fail, Queue };

// Runs `job` on the caller thread and waits for it at most the limit; true
// when it has run. While an earlier job is still running, fails at once or
// queues the job (without waiting), as `busy` says.
bool RunBounded(std::function<void()> job, Busy busy) {
    std::unique_lock lock(caller.lock);
    if (!caller.started) {
        std::thread(CallerThread).detach();
        caller.started = true;
    }
    if (!caller.jobs.empty()) {
        if (busy == Busy::Queue) {
            caller.jobs.push_back(std::move(job));
            caller.changed.notify_all();
        }
        return false;
    }
    caller.jobs.push_back(std::move(job));
    caller.changed.notify_all();
    return caller.changed.wait_for(lock,
                                   std::chrono::milliseconds(audiostream::ServerReplyLimitMs()),
                                   [] { return caller.jobs.empty(); });
}

// A call's result, shared with a job that may finish after the caller gave
// up on it; guarded by caller.lock.
struct Outcome {
    bool finished = false;
    bool abandoned = false;
    bool ok = false;
    SDL_AudioDeviceID number = 0;  // a device, or a count
    std::string text;              // SDL's error, or a name
};

// After RunBounded: whether the job finished, and if not, tells it that no
// one waits for it any more.
bool Collect(Outcome &outcome) {
    std::lock_guard lock(caller.lock);
    outcome.abandoned = !outcome.finished;
    return outcome.finished;
}

// In the job: hands the result over unless the caller gave up; false then.
bool Deliver(Outcome &outcome, bool ok, SDL_AudioDeviceID number, const char *text) {
    std::lock_guard lock(caller.lock);
    if (outcome.abandoned) {
        return false;
    }
    outcome.finished = true;
    outcome.ok = ok;
    outcome.number = number;
    outcome.text = text != nullptr ? text : "";
    return true;
}

// Runs `job` (which delivers into the outcome) within the limit; false when
// it did not deliver in time.
template <typename Job>
bool CallBounded(const std::shared_ptr<Outcome> &outcome, Job job) {
    RunBounded([outcome, job] { job(*outcome); }, Busy::Fail);
    return Collect(*outcome);
}

using audiostream::kNoAnswer;

// SDL's audio thread, with the device's lock held. A device SDL has lost is
// still called back, but what it is given goes nowhere: the samples are not
// taken from the block then.
void SDLCALL Callback(void *, Uint8 *stream, int length) {
    const audiostream::FillFunction fill = fillFunction.load();
    if (fill == nullptr || SDL_GetAudioDeviceStatus(openDevice.load()) != SDL_AUDIO_PLAYING) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
        return;
    }
    fill(reinterpret_cast<std::int16_t *>(stream),
         static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

// Starts SDL's audio on the caller thread, with `driver` named as a hint
// when it is not null (the user's own SDL_AUDIODRIVER, when set, is what SDL
// reads first). With `needDevice`, a driver that lists no device counts as
// failed and is stopped again.
bool StartOnCaller(const char *driver, bool needDevice, std::string *error) {
    auto outcome = std::make_shared<Outcome>();
    const bool answered = CallBounded(outcome, [driver, needDevice](Outcome &out) {
        // SDL would otherwise take over SIGINT and SIGTERM, and the
        // process could no longer be stopped by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (driver != nullptr) {
            SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
        }
        bool ok = SDL_Init(SDL_INIT_AUDIO) == 0;
        std::string error = ok ? "" : SDL_GetError();
        if (ok && needDevice && SDL_GetNumAudioDevices(0) <= 0) {
            ok = false;
        }
        if (!ok && SDL_WasInit(SDL_INIT_AUDIO) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (!ok && driver != nullptr) {
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        }
        if (!Deliver(out, ok, 0, error.c_str()) && ok) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);  // too late: no one uses it
        }
    });
    if (!answered) {
        *error = kNoAnswer;
        return false;
    }
    *error = outcome->text;
    return outcome->ok;
}

bool Start() {
    std::string error;
    // The driver SDL_AUDIODRIVER names, when it is set, or SDL's own order.
    if (!StartOnCaller(nullptr, false, &error)) {
        std::fprintf(stderr, "tavrek: cannot start SDL's audio: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The capabilities ask for the count again: a failure is said once for the
// run of them.
audiostream::FailureReport noDeviceReport;

int DeviceCount() {
    auto outcome = std::make_shared<Outcome>();
    const bool answered = CallBounded(outcome, [](Outcome &out) {
        const int count = SDL_GetNumAudioDevices(0);
        const char *driver = SDL_GetCurrentAudioDriver();
        const std::string why = std::string("SDL audio driver ") +
                                (driver != nullptr ? driver : "none") + ": " + SDL_GetError();
        Deliver(out, count > 0, static_cast<SDL_AudioDeviceID>(count > 0 ? count : 0), why.c_str());
    });
    if (!answered || !outcome->ok) {
        audiostream::ReportFailure(
            noDeviceReport,
            std::string("no audio output device (") + (answered ? outcome->text : kNoAnswer) + ")");
        return 0;
    }
    audiostream::EndFailures(noDeviceReport);
    return static_cast<int>(outcome->number);
}

// The default output's name as SDL knows it, or the first listed device's.
std::string DefaultName() {
    auto outcome = std::make_shared<Outcome>();
    if (!CallBounded(outcome, [](Outcome &out) {
            char *name = nullptr;
            SDL_AudioSpec spec;
            if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name != nullptr) {
                Deliver(out, true, 0, name);
                SDL_free(name);
                return;
            }
            const char *first = SDL_GetAudioDeviceName(0, 0);
            Deliver(out, true, 0, first != nullptr ? first : "");
        })) {
        return "";
    }
    return outcome->text;
}

bool Open(audiostream::FillFunction fill, std::string *error) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kCallbackSamples;
    wanted.callback = Callback;
    auto outcome = std::make_shared<Outcome>();
    const bool answered = CallBounded(outcome, [wanted](Outcome &out) {
        // With no device listed SDL would still open ALSA's default one.
        if (SDL_GetNumAudioDevices(0) <= 0) {
            Deliver(out, false, 0, "no output device");
            return;
        }
        SDL_AudioSpec asked = wanted;
        SDL_AudioSpec obtained{};
        // Device name null: the system's default output. SDL converts if
        // the hardware wants another format. The device opens paused.
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &asked, &obtained, 0);
        if (!Deliver(out, id != 0, id, id == 0 ? SDL_GetError() : "") && id != 0) {
            SDL_CloseAudioDevice(id);  // the open was given up meanwhile
        }
    });
    if (!answered) {
        *error = kNoAnswer;
        return false;
    }
    if (!outcome->ok) {
        *error = outcome->text;
        return false;
    }
    audiostream::NoteStreamOpened();
    fillFunction = fill;
    openDevice = outcome->number;
    SDL_PauseAudioDevice(outcome->number, 0);
    return true;
}

// SDL's close drops what its driver holds: nothing is played out. Once the
// device's lock has been taken with the fill function gone, the callback can
// no longer reach the block, so the close itself need not be waited for
// beyond the limit.
void Close(bool) {
    const SDL_AudioDeviceID id = openDevice.exchange(0);
    if (id != 0) {
        SDL_LockAudioDevice(id);
        fillFunction = nullptr;
        SDL_UnlockAudioDevice(id);
        RunBounded([id] { SDL_CloseAudioDevice(id); }, Busy::Queue);
    }
    fillFunction = nullptr;
}

void Lock() {
    const SDL_AudioDeviceID id = openDevice.load();
    if (id != 0) {
        SDL_LockAudioDevice(id);
    }
}

void Unlock() {
    const SDL_AudioDeviceID id = openDevice.load();
    if (id != 0) {
        SDL_UnlockAudioDevice(id);
    }
}

// SDL still calls a device back after the server has gone, but says it has
// stopped.
bool Lost() {
    const SDL_AudioDeviceID id = openDevice.load();
    return id == 0 || SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

// At the end of the run; left out while a call still waits for a server
// that hangs (the process ends all the same).
void ShutDown() {
    Close(false);
    RunBounded(
        [] {
            if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
                SDL_Quit();
            }
        },
        Busy::Fail);
}

// SDL 2 has no way to drop what a callback device's driver has taken; it is
// one callback buffer, which the close drops.
void Discard() {}

// SDL tells nothing of what its driver and the server hold: the position is
// what was handed on.
std::uint32_t Unplayed() {
    return 0;
}

constexpr audiostream::Backend kSdl = AUDIOSTREAM_BACKEND("sdl");

}  // namespace

const audiostream::Backend &audiostream::Sdl() {
    return kSdl;
}

bool audiostream::StartSdlWithDriver(const char *driver) {
    // A hint, not the environment: the user's own SDL_AUDIODRIVER, when set,
    // is what SDL reads first (the caller asks only when it is not).
    std::string error;
    return StartOnCaller(driver, true, &error);
}
