// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The ways the wave output reaches a sound server on Linux, each a small table
// of functions over one stream of 16-bit mono PCM at 44,100 samples per
// second. The wave output (wave_out.cpp) keeps the block, its position and the
// loss of the device in one place and asks a backend only to carry samples:
// - pulse (pulse_stream.cpp): our own client of the PulseAudio server (and of
//   PipeWire's pipewire-pulse), with the stream's buffering set explicitly;
// - sdl (sdl_stream.cpp): SDL2's audio, for PipeWire's own protocol and every
//   other driver SDL has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace audiostream {

// The longest a call of the wave output waits for the sound server: to
// connect, to list its outputs, to open a stream, to play out what it holds
// at the close. A server that has not answered by then counts as absent (an
// open fails, the program tries again later) or lost. Short enough that a
// hung server never holds up the dialog for long: Escape still closes it
// within half a second while an open is waiting.
constexpr int kServerReplyLimitMs = 250;
// The same until the first stream of the run has opened: the start-up's
// device query and open, before the program shows anything. A server that
// is merely slow then (a loaded machine, a session still starting) is not
// taken for a missing one, which would end the program.
constexpr int kServerFirstReplyLimitMs = 2000;
// The limit that holds now: the first until a stream has opened in this run.
int ServerReplyLimitMs();
// A stream has opened: the short limit holds from now on.
void NoteStreamOpened();
// The reason given when the server took a call but did not answer it within
// the limit.
constexpr const char *kNoAnswer = "the sound server did not answer in time";

// One kind of failure as stderr has been told of it: said once for a run of
// failures, and again only after a success has ended the run. The program
// asks again and again while a device is away; each try would say the same.
struct FailureReport {
    std::atomic<bool> said{false};
};
// Says "tavrek: `text`" on stderr unless it has been said since the run began.
void ReportFailure(FailureReport &report, const std::string &text);
// A success ends the run; true when a failure of it had been said.
bool EndFailures(FailureReport &report);

// Fills `count` samples; called on the backend's own thread with the
// backend's lock held, never while the wave output holds that lock.
using FillFunction = void (*)(std::int16_t *out, std::size_t count);

struct Backend {
    const char *name;
    // Starts the backend's library; false when it cannot serve here (no
    // server of its kind answers, or the library does not start).
    bool (*start)();
    // Output devices there are now: 0 or 1 (the system's default output).
    int (*deviceCount)();
    // The default output's name (UTF-8), "" when it has none.
    std::string (*defaultName)();
    // Opens the default output and starts calling `fill`; on failure false,
    // with the reason in `error`. One stream at a time.
    bool (*open)(FillFunction fill, std::string *error);
    // Ends the stream: after it returns `fill` is not called again. With
    // `playOut`, what the server still holds is heard first (within
    // kServerReplyLimitMs); without it the stream ends at once. Must not be
    // called with the backend's lock held.
    void (*close)(bool playOut);
    // The backend's lock: while it is held, `fill` does not run.
    void (*lock)();
    void (*unlock)();
    // The open stream no longer reaches a server (it has gone, or restarted):
    // nothing given to it from now on is heard.
    bool (*lost)();
    // With the backend's lock held: what has been handed on and is not yet
    // heard is dropped, as far as the backend can reach it, without waiting
    // for the server. The sound stops within the device's own block.
    void (*discard)();
    // With the backend's lock held: how many of the samples `fill` has given
    // are still to be counted as played, by the backend's own reckoning of
    // the server's buffers; the wave output's position is what was handed
    // on less this. 0 where the backend cannot tell.
    std::uint32_t (*unplayed)();
    // Closes what is still open and stops the library; once, at the end.
    void (*shutDown)();
};

// The table of a backend whose functions, in the namespace where this stands,
// are named after the table's fields (Start for start, and so on): each field
// is filled by name, so that a function missing or misnamed fails to compile
// rather than landing in another field.
#define AUDIOSTREAM_BACKEND(backendName)                                                          \
    audiostream::Backend {                                                                        \
        .name = backendName, .start = Start, .deviceCount = DeviceCount,                          \
        .defaultName = DefaultName, .open = Open, .close = Close, .lock = Lock, .unlock = Unlock, \
        .lost = Lost, .discard = Discard, .unplayed = Unplayed, .shutDown = ShutDown,             \
    }

// Our PulseAudio client; its `start` fails when no PulseAudio server (or
// pipewire-pulse) answers.
const Backend &Pulse();
// SDL2's audio subsystem with whatever driver it picks.
const Backend &Sdl();

// After Pulse().start() succeeded: the server that answered is PipeWire's
// pipewire-pulse.
bool PulseServerIsPipeWire();
// After Pulse().start() failed: a server took the connection but did not
// answer within kServerReplyLimitMs (it hangs). SDL's own PulseAudio driver
// would then wait for it without a limit.
bool PulseServerHung();
// Starts SDL's audio with the named driver only, as Sdl().start() would;
// false (and SDL's audio not started) when that driver finds no device.
bool StartSdlWithDriver(const char *driver);

}  // namespace audiostream
