// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The stream as a client of the PulseAudio server (also PipeWire's
// pipewire-pulse), over libpulse's asynchronous API with its own thread
// (pa_threaded_mainloop).
//
// Why not SDL's PulseAudio driver: SDL 2.26 makes the stream's whole length
// (tlength) one callback buffer and writes one callback buffer per request,
// so the server is asked for data, and wakes, as often as a short callback
// comes round (with 1024 samples and a 70 ms stream, over 300 times a second
// on a null sink). Here the buffering is set explicitly:
// - tlength 150 ms, with PA_STREAM_ADJUST_LATENCY: the whole way from the
//   moment a sample is handed to the server to the moment it is heard.
// - a minimum request of 2 ms: the server splits the 150 ms into the sink's
//   own buffer, (tlength - 2 * minreq) / 2 = 73 ms, and its queue for this
//   stream, 77 ms. A sink renders its whole buffer each time it wakes, and
//   each of those wake-ups asks this client for what it took; the client
//   answers at once with one write of that size into the server's shared
//   memory. So the server wakes about four times per 73 ms (the sink's
//   thread, its request to the main thread, the client's answer, its hand-over
//   to the sink's thread), about 55 times a second. A larger minimum request
//   only shrinks the sink's buffer and makes it wake more often; within the
//   stream the sink can get at most half, and how often the server wakes is
//   set by the stream's length alone.
// - prebuf 25 ms: after the stream ran dry it starts again as soon as a
//   sixth of its length is there, instead of waiting for half of it.
//
// What is heard. A request asks for what the sink has just taken from the
// stream's queue; right after the client's answer the server holds its queue
// full and that block, which the sink then plays at its own pace until it
// wakes for the next one. So of what has been handed on, the queue and the
// last request, less what the sink has played of it since the answer, is
// still to be heard (Unplayed), and the wave output counts its position from
// the sound, not from what it handed on: the refill, placed by the position,
// then lands where the design puts it whatever the stream's length, and a
// change is heard the same time after it on every server. The position is
// kept 50 ms ahead of the sound; what the server holds beyond it is then at
// most 100 ms, the room that the refill's timing leaves a device's
// read-ahead.
//
// A server that hangs (its main thread stopped, overloaded or in a debugger)
// still accepts a connection on its socket and then says nothing. Every wait
// below for the server is bounded by kServerReplyLimitMs from the start of
// the call: connecting, listing the outputs, creating the stream, playing out
// at the close (longer until the first stream has opened: see audio_stream.h).
// A server that has not answered by then counts as absent, and
// the wave output's caller (the user-interface thread, when it reopens) goes
// on. A reset drops what the server holds (a flush, not waited for), so the
// sound stops within the sink's own block, and the close after it plays
// nothing out.
//
// On pipewire-pulse the stream stays at 100 ms and the position is what was
// handed on: PipeWire runs its whole graph at a period it derives from the
// stream's length, and its requests do not follow one sink's blocks.
// libpulse applies PULSE_LATENCY_MSEC itself when the user has set it.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/format.h"
#include "platform/linux/audio_stream.h"

namespace {

constexpr pa_usec_t kStreamUsec = 150 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPipeWireStreamUsec = 100 * PA_USEC_PER_MSEC;
// How far ahead of the sound the position is kept.
constexpr pa_usec_t kPositionLeadUsec = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestUsec = 2 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPrebufUsec = 25 * PA_USEC_PER_MSEC;
constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kSampleRate), 1};

// One connection to the server: a loop thread and a context on it.
struct Connection {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
};

// The open stream. Its connection's loop thread calls back with the loop's
// lock held; the wave output's threads take the same lock.
struct Stream {
    Connection connection;
    pa_stream *stream = nullptr;
    std::atomic<audiostream::FillFunction> fill{nullptr};
    std::atomic<bool> lost{false};
    // Between a successful open and the close; read on any thread.
    std::atomic<bool> ready{false};
    // What is still to be heard is reckoned (not on pipewire-pulse); set by
    // the output.
    bool reckoned = false;
    // The last request, in samples, and when it was answered; lock held.
    std::uint32_t lastRequest = 0;
    std::chrono::steady_clock::time_point lastWrite{};
};
Stream &output = *new Stream;  // never destroyed: its thread may outlive exit

// The loop thread, lock held: wakes whoever waits in the loop's lock.
void SignalState(pa_context *, void *userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

// The end of a call's time with the server, all its waits together, on the
// system's monotonic clock as libpulse keeps it.
pa_usec_t ReplyDeadline() {
    return pa_rtclock_now() +
           static_cast<pa_usec_t>(audiostream::ServerReplyLimitMs()) * PA_USEC_PER_MSEC;
}

struct DeadlineAlarm {
    pa_threaded_mainloop *loop;
    bool passed = false;
};

void OnDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
    auto *alarm = static_cast<DeadlineAlarm *>(userdata);
    alarm->passed = true;
    pa_threaded_mainloop_signal(alarm->loop, 0);
}

// Waits, with the loop's lock held, until `done()` or the deadline has
// passed; returns done(). The loop's thread wakes this waiter at the
// deadline even when the server sends nothing.
template <typename Done>
bool WaitUntil(const Connection &connection, pa_usec_t deadline, Done done) {
    if (done()) {
        return true;
    }
    DeadlineAlarm alarm{connection.loop};
    pa_time_event *event = pa_context_rttime_new(connection.context, deadline, OnDeadline, &alarm);
    if (event == nullptr) {
        return done();
    }
    while (!done() && !alarm.passed) {
        pa_threaded_mainloop_wait(connection.loop);
    }
    pa_threaded_mainloop_get_api(connection.loop)->time_free(event);
    return done();
}

using audiostream::kNoAnswer;

void Disconnect(Connection &connection) {
    if (connection.loop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(connection.loop);
    if (connection.context != nullptr) {
        pa_context_set_state_callback(connection.context, nullptr, nullptr);
        pa_context_disconnect(connection.context);
        pa_context_unref(connection.context);
    }
    pa_threaded_mainloop_unlock(connection.loop);
    pa_threaded_mainloop_stop(connection.loop);
    pa_threaded_mainloop_free(connection.loop);
    connection = Connection{};
}

// Connects to the server the environment names (PULSE_SERVER, the user's
// client.conf, the session's socket), by `deadline` at the latest. Returns
// with the loop's lock NOT held.
bool Connect(Connection &connection, pa_usec_t deadline, std::string *error) {
    connection.loop = pa_threaded_mainloop_new();
    if (connection.loop == nullptr || pa_threaded_mainloop_start(connection.loop) < 0) {
        *error = "cannot start libpulse's thread";
        if (connection.loop != nullptr) {
            pa_threaded_mainloop_free(connection.loop);
        }
        connection = Connection{};
        return false;
    }
    pa_threaded_mainloop_lock(connection.loop);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "TAVREK");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.example.tavrek");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tavrek");
    connection.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection.loop),
                                                      "TAVREK", properties);
    pa_proplist_free(properties);
    bool ready = false;
    if (connection.context != nullptr) {
        pa_context_set_state_callback(connection.context, SignalState, connection.loop);
        bool settled = true;
        if (pa_context_connect(connection.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
            settled = WaitUntil(connection, deadline, [&] {
                return !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context)) ||
                       pa_context_get_state(connection.context) == PA_CONTEXT_READY;
            });
            ready = pa_context_get_state(connection.context) == PA_CONTEXT_READY;
        }
        if (!ready) {
            *error = settled ? pa_strerror(pa_context_errno(connection.context)) : kNoAnswer;
        }
    } else {
        *error = "cannot create a libpulse context";
    }
    pa_threaded_mainloop_unlock(connection.loop);
    if (!ready) {
        Disconnect(connection);
    }
    return ready;
}

// Waits, lock held, until the operation has ended or the deadline has
// passed; false if it failed or is still running (then it is cancelled).
bool Finish(const Connection &connection, pa_operation *operation, pa_usec_t deadline) {
    if (operation == nullptr) {
        return false;
    }
    WaitUntil(connection, deadline,
              [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const pa_operation_state_t state = pa_operation_get_state(operation);
    if (state == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

// What the queries below collect; filled on the loop thread.
struct Query {
    pa_threaded_mainloop *loop = nullptr;
    std::string serverName;
    std::string defaultSink;
    int sinks = 0;
    std::string firstDescription;
    std::string defaultDescription;
};

void OnServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *query = static_cast<Query *>(userdata);
    if (info != nullptr && info->server_name != nullptr) {
        query->serverName = info->server_name;
    }
    if (info != nullptr && info->default_sink_name != nullptr) {
        query->defaultSink = info->default_sink_name;
    }
    pa_threaded_mainloop_signal(query->loop, 0);
}

void OnSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *query = static_cast<Query *>(userdata);
    if (eol == 0 && info != nullptr) {
        const std::string description = info->description != nullptr ? info->description : "";
        if (query->sinks++ == 0) {
            query->firstDescription = description;
        }
        if (info->name != nullptr && query->defaultSink == info->name) {
            query->defaultDescription = description;
        }
    }
    pa_threaded_mainloop_signal(query->loop, 0);
}

// The server's outputs, from a connection of its own; false when no server
// answers (the reason in `error`).
bool ListSinks(Query *query, std::string *error) {
    const pa_usec_t deadline = ReplyDeadline();
    Connection connection;
    if (!Connect(connection, deadline, error)) {
        return false;
    }
    pa_threaded_mainloop_lock(connection.loop);
    query->loop = connection.loop;
    const bool listed =
        Finish(connection, pa_context_get_server_info(connection.context, OnServerInfo, query),
               deadline) &&
        Finish(connection, pa_context_get_sink_info_list(connection.context, OnSinkInfo, query),
               deadline);
    if (!listed) {
        *error = pa_rtclock_now() >= deadline ? kNoAnswer
                                              : pa_strerror(pa_context_errno(connection.context));
    }
    pa_threaded_mainloop_unlock(connection.loop);
    Disconnect(connection);
    return listed;
}

// What answered the start: PipeWire's pipewire-pulse names itself
// "PulseAudio (on PipeWire 0.3.65)".
std::atomic<bool> serverIsPipeWire{false};
// A server took the connection but did not answer the start in time.
std::atomic<bool> serverHung{false};

// What the start heard from the server. The program asks for the count, the
// device's name and the count again right after the start, before its first
// open: those answers come from here, so that a start connects to the server
// twice (this query and the stream), not five times. The first open ends it;
// from then on every question goes to the server.
std::mutex startAnswerLock;
Query startAnswer;             // guarded by startAnswerLock
bool startAnswerKept = false;  // guarded by startAnswerLock

bool Start() {
    Query query;
    std::string error;
    if (!ListSinks(&query, &error)) {
        serverHung = error == kNoAnswer;
        return false;
    }
    serverIsPipeWire = query.serverName.find("PipeWire") != std::string::npos;
    std::lock_guard lock(startAnswerLock);
    startAnswer = query;
    startAnswerKept = true;
    return true;
}

// The server's outputs: what the start heard while it is kept, the server's
// answer now after that.
bool AskServer(Query *query, std::string *error) {
    {
        std::lock_guard lock(startAnswerLock);
        if (startAnswerKept) {
            *query = startAnswer;
            return true;
        }
    }
    return ListSinks(query, error);
}

audiostream::FailureReport noDeviceReport;

int DeviceCount() {
    Query query;
    std::string error;
    if (!AskServer(&query, &error) || query.sinks == 0) {
        audiostream::ReportFailure(noDeviceReport, "no audio output device (PulseAudio): " +
                                                       (query.sinks == 0 && error.empty()
                                                            ? std::string("the server has no sink")
                                                            : error));
        return 0;
    }
    audiostream::EndFailures(noDeviceReport);
    return query.sinks;
}

std::string DefaultName() {
    Query query;
    std::string error;
    if (!AskServer(&query, &error)) {
        return "";
    }
    return !query.defaultDescription.empty() ? query.defaultDescription : query.firstDescription;
}

// The loop thread, lock held: the server asks for `bytes` more. Answered in
// one piece where the server's shared memory allows, written in place.
void OnWrite(pa_stream *stream, std::size_t bytes, void *) {
    const audiostream::FillFunction fill = output.fill.load();
    output.lastWrite = std::chrono::steady_clock::now();
    output.lastRequest = static_cast<std::uint32_t>(bytes / sizeof(std::int16_t));
    while (bytes >= sizeof(std::int16_t)) {
        void *data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr ||
            size < sizeof(std::int16_t)) {
            return;
        }
        size -= size % sizeof(std::int16_t);
        auto *samples = static_cast<std::int16_t *>(data);
        if (fill != nullptr) {
            fill(samples, size / sizeof(std::int16_t));
        } else {
            std::memset(samples, 0, size);
        }
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        bytes -= size < bytes ? size : bytes;
    }
}

void OnStreamState(pa_stream *stream, void *) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        output.lost = true;
    }
    pa_threaded_mainloop_signal(output.connection.loop, 0);
}

// The open stream's connection: the server has gone, or cut us off.
void OnContextState(pa_context *context, void *) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        output.lost = true;
    }
    pa_threaded_mainloop_signal(output.connection.loop, 0);
}

// Lock held: the stream is ended and forgotten.
void DropStream() {
    if (output.stream == nullptr) {
        return;
    }
    pa_stream_set_write_callback(output.stream, nullptr, nullptr);
    pa_stream_set_state_callback(output.stream, nullptr, nullptr);
    pa_stream_disconnect(output.stream);
    pa_stream_unref(output.stream);
    output.stream = nullptr;
}

bool Open(audiostream::FillFunction fill, std::string *error) {
    {
        std::lock_guard lock(startAnswerLock);
        startAnswerKept = false;
    }
    const pa_usec_t deadline = ReplyDeadline();
    if (output.connection.loop != nullptr || !Connect(output.connection, deadline, error)) {
        if (output.connection.loop != nullptr) {
            *error = "a stream is open already";
        }
        return false;
    }
    pa_threaded_mainloop *loop = output.connection.loop;
    pa_threaded_mainloop_lock(loop);
    output.lost = false;
    output.fill = fill;
    pa_context_set_state_callback(output.connection.context, OnContextState, nullptr);
    output.stream = pa_stream_new(output.connection.context, "Tone", &kSpec, nullptr);
    bool ready = false;
    if (output.stream != nullptr) {
        pa_stream_set_state_callback(output.stream, OnStreamState, nullptr);
        pa_stream_set_write_callback(output.stream, OnWrite, nullptr);
        const pa_usec_t length = serverIsPipeWire ? kPipeWireStreamUsec : kStreamUsec;
        output.reckoned = !serverIsPipeWire;
        output.lastRequest = 0;
        output.lastWrite = std::chrono::steady_clock::now();
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(length, &kSpec));
        attributes.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kPrebufUsec, &kSpec));
        attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &kSpec));
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        bool settled = true;
        if (pa_stream_connect_playback(output.stream, nullptr, &attributes,
                                       PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0) {
            settled = WaitUntil(output.connection, deadline, [] {
                return pa_stream_get_state(output.stream) != PA_STREAM_CREATING;
            });
            ready = pa_stream_get_state(output.stream) == PA_STREAM_READY;
        }
        if (!ready && !settled) {
            *error = kNoAnswer;
        }
    }
    if (!ready) {
        if (error->empty()) {
            *error = pa_strerror(pa_context_errno(output.connection.context));
        }
        DropStream();
        output.fill = nullptr;
    }
    output.ready = ready;
    if (ready) {
        audiostream::NoteStreamOpened();
    }
    pa_threaded_mainloop_unlock(loop);
    if (!ready) {
        Disconnect(output.connection);
    }
    return ready;
}

void OnDrained(pa_stream *, int, void *) {
    pa_threaded_mainloop_signal(output.connection.loop, 0);
}

// Lock held: lets the server play what it holds (at most the stream's
// length and the sink's buffer, 223 ms), so that the end is heard as it was
// written; bounded, for a server that has stopped playing.
void PlayOut() {
    if (output.lost || pa_stream_get_state(output.stream) != PA_STREAM_READY) {
        return;
    }
    // Nothing more is written: the drain ends when the queue is empty.
    pa_stream_set_write_callback(output.stream, nullptr, nullptr);
    pa_operation *drain = pa_stream_drain(output.stream, OnDrained, nullptr);
    if (drain == nullptr) {
        return;
    }
    WaitUntil(output.connection, ReplyDeadline(), [drain] {
        return pa_operation_get_state(drain) != PA_OPERATION_RUNNING || output.lost.load();
    });
    pa_operation_cancel(drain);
    pa_operation_unref(drain);
}

bool Lost();

// Lock held: what the server holds of the stream and has not yet played is
// dropped (the sink's block already taken is still heard). Not waited for: a
// hung server plays nothing anyway.
void Discard() {
    if (output.stream == nullptr || Lost() ||
        pa_stream_get_state(output.stream) != PA_STREAM_READY) {
        return;
    }
    pa_operation *flush = pa_stream_flush(output.stream, nullptr, nullptr);
    if (flush != nullptr) {
        pa_operation_unref(flush);
    }
}

void Close(bool playOut) {
    pa_threaded_mainloop *loop = output.connection.loop;
    if (loop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(loop);
    output.ready = false;
    if (output.stream != nullptr) {
        if (playOut) {
            PlayOut();
        }
        DropStream();
    }
    output.fill = nullptr;
    pa_context_set_state_callback(output.connection.context, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    Disconnect(output.connection);
    output.lost = false;
}

void Lock() {
    if (output.connection.loop != nullptr) {
        pa_threaded_mainloop_lock(output.connection.loop);
    }
}

void Unlock() {
    if (output.connection.loop != nullptr) {
        pa_threaded_mainloop_unlock(output.connection.loop);
    }
}

bool Lost() {
    return !output.ready.load() || output.lost.load();
}

// Lock held. The server's queue for the stream (its tlength, which it sets
// from the stream's length and the sink's latency) and the block the sink
// last took, which is what it asked for, less what of that block the sink has
// played since the answer, less the position's lead. What the sink has played
// is reckoned on this system's clock, which a sink's clock follows closely
// over one block.
std::uint32_t Unplayed() {
    if (output.stream == nullptr || !output.reckoned || Lost()) {
        return 0;
    }
    const pa_buffer_attr *attributes = pa_stream_get_buffer_attr(output.stream);
    if (attributes == nullptr) {
        return 0;
    }
    const std::int64_t queue = attributes->tlength / sizeof(std::int16_t);
    const std::int64_t block = output.lastRequest;
    const auto since = std::chrono::steady_clock::now() - output.lastWrite;
    const std::int64_t played =
        std::chrono::duration_cast<std::chrono::microseconds>(since).count() *
        static_cast<std::int64_t>(kSampleRate) / 1'000'000;
    const auto lead = static_cast<std::int64_t>(pa_usec_to_bytes(kPositionLeadUsec, &kSpec) /
                                                sizeof(std::int16_t));
    return static_cast<std::uint32_t>(
        std::max<std::int64_t>(queue + block - std::min(played, block) - lead, 0));
}

void ShutDown() {
    Close(false);
}

constexpr audiostream::Backend kPulse = AUDIOSTREAM_BACKEND("pulse");

}  // namespace

const audiostream::Backend &audiostream::Pulse() {
    return kPulse;
}

bool audiostream::PulseServerIsPipeWire() {
    return serverIsPipeWire.load();
}

bool audiostream::PulseServerHung() {
    return serverHung.load();
}
