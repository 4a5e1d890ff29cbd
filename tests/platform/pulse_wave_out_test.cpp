// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The wave output through our PulseAudio client, against a private PulseAudio
// server that the test starts itself (its own runtime folder and socket, one
// null sink in the program's format, shared memory on as on a desktop) and
// kills and starts again where a test needs it. What the server holds is read
// back through libpulse's introspection, what reaches the sink through a
// recorder of its monitor:
// - the sink is listed under its description, and the stream is ours (the
//   application's name) with the buffering it was built for: the sink gets
//   about half of the 150 ms, so that it wakes seldom;
// - a block is heard sample for sample, then silence, and handed back;
// - the position follows the sink's clock; it runs 50 ms ahead of the sound,
//   and what is written 110 ms past it is still heard;
// - a server that dies is reported as a lost device, opens fail while there
//   is none, and a new server is reached by the next open;
// - an SDL driver that the user names is left to SDL;
// - a reset silences at once (what the server holds is dropped) and the close
//   after it returns at once, with the server running and with it stopped;
// - while the server is stopped (SIGSTOP) no call waits on it beyond the
//   wave output's limit, and once it goes on the next open plays again.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/audio_stream.h"
#include "platform/winapi.h"

extern char **environ;

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char *kSink = "tavrek_pulse_test";
constexpr const char *kSinkDescription = "Тестовый_выход";
constexpr std::uint32_t kRate = 44100;

std::filesystem::path root;

// ---- processes -------------------------------------------------------------

// Starts argv[0] (looked up in PATH) with its output in OUT and its errors in
// OUT.log, in this process's environment and the EXTRA entries ("NAME=value").
pid_t Spawn(const std::vector<std::string> &argv, const std::filesystem::path &out,
            const std::vector<std::string> &extra = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string log = out.string() + ".log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    for (const auto &e : extra) {
        env.push_back(const_cast<char *>(e.c_str()));
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void KillAndReap(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

template <typename Condition>
bool WaitFor(milliseconds limit, Condition condition) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return condition();
}

// ---- what the server says --------------------------------------------------

// The server's view of the playback streams and of the test's sink, read with
// a connection of the test's own. That connection lives in a child process
// (this program started again, TAVREK_TEST_INSPECT set): a second libpulse
// client beside the one under test would share libpulse's process-wide free
// lists of packets and tag structures with its loop thread, recycled there
// without a lock that ThreadSanitizer can see, and a recycled block would be
// reported as a race. A process of its own is also how any other client of
// the server looks at it.
struct ServerView {
    bool answered = false;
    int tavrekStreams = 0;             // sink inputs of an application named TAVREK
    pa_usec_t queueUsec = 0;           // what the server holds for that stream
    pa_usec_t sinkConfiguredUsec = 0;  // the latency the sink runs at
};

struct Inspection {
    pa_mainloop *loop;
    ServerView view;
    int pending = 0;
};

void OnSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
    auto *inspection = static_cast<Inspection *>(userdata);
    if (eol != 0) {
        --inspection->pending;
        return;
    }
    const char *name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    if (name != nullptr && std::strcmp(name, "TAVREK") == 0) {
        ++inspection->view.tavrekStreams;
        inspection->view.queueUsec = info->buffer_usec;
    }
}

void OnSink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *inspection = static_cast<Inspection *>(userdata);
    if (eol != 0) {
        --inspection->pending;
        return;
    }
    inspection->view.sinkConfiguredUsec = info->configured_latency;
}

// The inspection itself, in the child.
ServerView InspectHere() {
    Inspection inspection{pa_mainloop_new(), {}, 0};
    pa_context *context = pa_context_new(pa_mainloop_get_api(inspection.loop), "pulse-test");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    const auto end = Clock::now() + milliseconds(3000);
    while (Clock::now() < end && pa_context_get_state(context) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_mainloop_iterate(inspection.loop, 1, nullptr);
    }
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
        inspection.pending = 2;
        pa_operation_unref(pa_context_get_sink_input_info_list(context, OnSinkInput, &inspection));
        pa_operation_unref(pa_context_get_sink_info_by_name(context, kSink, OnSink, &inspection));
        while (inspection.pending > 0 && Clock::now() < end &&
               pa_mainloop_iterate(inspection.loop, 1, nullptr) >= 0) {
        }
        inspection.view.answered = inspection.pending == 0;
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(inspection.loop);
    return inspection.view;
}

// The child: the view as key=value lines on its standard output.
int InspectChild() {
    const ServerView view = InspectHere();
    std::printf("answered=%d\ntavrek_streams=%d\nqueue_usec=%llu\nsink_configured_usec=%llu\n",
                view.answered ? 1 : 0, view.tavrekStreams,
                static_cast<unsigned long long>(view.queueUsec),
                static_cast<unsigned long long>(view.sinkConfiguredUsec));
    return 0;
}

// Starts the child and reads its view; a child that does not end within 5 s
// (its own limit is 3 s) is killed and its view counts as no answer.
ServerView Inspect() {
    const std::filesystem::path out = root / "inspect.out";
    ServerView view;
    const pid_t child = Spawn({"/proc/self/exe"}, out, {"TAVREK_TEST_INSPECT=1"});
    if (child <= 0) {
        return view;
    }
    int status = 0;
    const bool ended =
        WaitFor(milliseconds(5000), [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        KillAndReap(child);
        return view;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return view;
    }
    std::ifstream in(out);
    std::string line;
    int answered = 0;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const unsigned long long value = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
        if (key == "answered") {
            answered = static_cast<int>(value);
        } else if (key == "tavrek_streams") {
            view.tavrekStreams = static_cast<int>(value);
        } else if (key == "queue_usec") {
            view.queueUsec = value;
        } else if (key == "sink_configured_usec") {
            view.sinkConfiguredUsec = value;
        }
    }
    view.answered = answered == 1;
    return view;
}

// ---- the server and the recorder ---------------------------------------------

pid_t serverPid = -1;

bool ServerAnswers() {
    return Inspect().answered;
}

// Starts the private server on the test's socket; true once it answers.
bool StartServer() {
    const std::string sink =
        std::string("module-null-sink sink_name=") + kSink +
        " format=s16le rate=44100 channels=1 sink_properties=device.description=" +
        kSinkDescription;
    const std::string protocol =
        "module-native-protocol-unix socket=" + (root / "native").string() + " auth-anonymous=1";
    serverPid =
        Spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
               "--disallow-exit", "--log-target=stderr", "--load=" + sink, "--load=" + protocol},
              root / "pulse.out");
    return serverPid > 0 && WaitFor(milliseconds(10000), ServerAnswers);
}

// A server that hangs: its process stopped, its socket still there.
void FreezeServer() {
    kill(serverPid, SIGSTOP);
}
void ThawServer() {
    kill(serverPid, SIGCONT);
}

void KillServer() {
    KillAndReap(serverPid);
    serverPid = -1;
    std::filesystem::remove(root / "native");
}

// Records the sink's monitor (s16le mono 44.1 kHz) into a file while it lives.
class Recorder {
public:
    explicit Recorder(const std::string &name) : path_(root / (name + ".raw")) {
        pid_ = Spawn({"parec", "-d", std::string(kSink) + ".monitor", "--format=s16le",
                      "--channels=1", "--rate=44100", "--raw", "--latency-msec=20"},
                     path_);
    }
    ~Recorder() { Stop(); }
    bool Started() {
        return pid_ > 0 && WaitFor(milliseconds(5000), [&] { return Size() > 0; });
    }
    std::uintmax_t Size() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        return error ? 0 : size;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::vector<std::int16_t> Samples() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<std::int16_t> samples(Size() / 2);
        in.read(reinterpret_cast<char *>(samples.data()),
                static_cast<std::streamsize>(samples.size() * 2));
        return samples;
    }

private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
};

// ---- the wave output ---------------------------------------------------------

std::atomic<int> doneCount{0};

void CALLBACK Notified(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message == WOM_DONE) {
        ++doneCount;
    }
}

WAVEFORMATEX LoopFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.nAvgBytesPerSec = 2 * kRate;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return format;
}

std::uint32_t Position(HWAVEOUT device, MMRESULT *result = nullptr) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    const MMRESULT rc = waveOutGetPosition(device, &time, sizeof time);
    if (result != nullptr) {
        *result = rc;
    }
    return time.u.sample;
}

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Calls `call` and says how long it took, in milliseconds.
template <typename Call>
double Timed(Call call) {
    const auto t = Clock::now();
    call();
    return MsSince(t);
}

// What a call may take: the limit, and this thread's own scheduling.
constexpr double kCallLimitMs = audiostream::kServerReplyLimitMs + 60.0;

class PulseWaveOut : public ::testing::Test {
protected:
    void SetUp() override {
        doneCount = 0;
        if (serverPid <= 0) {
            ASSERT_TRUE(StartServer()) << "the private PulseAudio server did not start";
        }
    }
    void TearDown() override {
        if (serverPid > 0) {
            ThawServer();  // a test that failed while the server hung
        }
        if (device_ != nullptr) {
            waveOutReset(device_);
            waveOutUnprepareHeader(device_, &header_, sizeof header_);
            waveOutClose(device_);
        }
    }
    MMRESULT Open() {
        const WAVEFORMATEX format = LoopFormat();
        return waveOutOpen(&device_, 0, &format, reinterpret_cast<DWORD_PTR>(&Notified), 0,
                           CALLBACK_FUNCTION);
    }
    // Prepares and writes `samples` as one block, looping `loops` passes
    // (1: a plain block). The fixture keeps the samples until the device is
    // closed in TearDown, after the test's own variables are gone.
    void Write(std::vector<std::int16_t> samples, DWORD loops) {
        samples_ = std::move(samples);
        header_ = WAVEHDR{};
        header_.lpData = reinterpret_cast<LPSTR>(samples_.data());
        header_.dwBufferLength = static_cast<DWORD>(samples_.size() * 2);
        if (loops > 1) {
            header_.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
            header_.dwLoops = loops;
        }
        ASSERT_EQ(waveOutPrepareHeader(device_, &header_, sizeof header_), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device_, &header_, sizeof header_), MMSYSERR_NOERROR);
    }

    std::vector<std::int16_t> samples_;
    HWAVEOUT device_ = nullptr;
    WAVEHDR header_{};
};

TEST_F(PulseWaveOut, ListsTheSinkByItsDescription) {
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, kSinkDescription);
}

TEST_F(PulseWaveOut, StreamIsOursAndLeavesTheSinkHalfOfItsLength) {
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 0), 1000);
    std::this_thread::sleep_for(milliseconds(1000));
    const ServerView view = Inspect();
    ASSERT_TRUE(view.answered);
    EXPECT_EQ(view.tavrekStreams, 1) << "the program's stream is not our client's";
    // The sink runs at (150 ms - 2 * 2 ms) / 2 = 73 ms for this stream alone
    // (SDL's driver gave it 12 ms); the server's queue holds the rest.
    EXPECT_GE(view.sinkConfiguredUsec, 71'000u);
    EXPECT_LE(view.sinkConfiguredUsec, 75'000u);
    EXPECT_LE(view.queueUsec + view.sinkConfiguredUsec, 155'000u);
}

TEST_F(PulseWaveOut, BlockIsHeardSampleForSampleThenSilenceAndHandedBack) {
    Recorder recorder("block");
    ASSERT_TRUE(recorder.Started());
    std::vector<std::int16_t> block(kRate / 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::int16_t>(1 + (i * 7919) % 30000);
    }
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(block, 1);  // a copy: `block` stays to compare with
    ASSERT_TRUE(WaitFor(milliseconds(3000), [] { return doneCount.load() == 1; }));
    EXPECT_NE(header_.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(header_.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(Position(device_), block.size());
    // The rest reaches the sink within the stream's length.
    const std::uintmax_t after = recorder.Size() + 2 * kRate / 2;
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return recorder.Size() >= after; }));
    recorder.Stop();
    const std::vector<std::int16_t> heard = recorder.Samples();
    std::size_t first = 0;
    while (first < heard.size() && heard[first] == 0) {
        ++first;
    }
    ASSERT_LE(first + block.size() + kRate / 10, heard.size()) << "the block was not recorded";
    for (std::size_t i = 0; i < block.size(); ++i) {
        ASSERT_EQ(heard[first + i], block[i]) << "at sample " << i << " of the block";
    }
    for (std::size_t i = first + block.size(); i < first + block.size() + kRate / 10; ++i) {
        ASSERT_EQ(heard[i], 0) << "no silence " << (i - first - block.size())
                               << " samples after the block";
    }
}

TEST_F(PulseWaveOut, PositionFollowsTheSinkAndRunsAtMostTheStreamAhead) {
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 0), 1000);
    // An idle null sink has rendered up to its 2 s default latency ahead, and
    // asks for more only when the clock has caught up: the stream's first
    // fill may stand for a while. From the first request after it, the
    // server asks at the sink's pace.
    const std::uint32_t fill = Position(device_);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return Position(device_) > fill; }));
    const std::uint32_t p0 = Position(device_);
    const auto t0 = Clock::now();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        const double since = std::chrono::duration<double>(Clock::now() - t0).count();
        // Ahead of the sink by no more than it was at p0, with 120 ms for
        // the server's blocks and this thread's own lateness.
        EXPECT_LE(Position(device_) - p0, static_cast<std::uint32_t>((since + 0.12) * kRate));
    }
    const std::uint32_t p1 = Position(device_);
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rate = (p1 - p0) / span;
    EXPECT_NEAR(rate, kRate, kRate * 0.06) << "the position does not follow the sink's clock";
}

// The position against the sound: a mark written into the playing block
// 110 ms past the position is heard (the server never holds more than 100 ms
// beyond it), and it reaches the recorder 160 ms after the position was read
// (the position's 50 ms lead and the 110 ms), less the sink's 20 ms block,
// which the monitor gets at once, plus up to the recorder's own 20 ms. A
// position of what was handed on would put it 50 ms later or more (the
// server's queue, 77 ms, and the sink's block, less the lead).
TEST_F(PulseWaveOut, PositionKeepsItsLeadOnTheSound) {
    Recorder recorder("lead");
    ASSERT_TRUE(recorder.Started());
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 0), 1000);
    const std::uint32_t fill = Position(device_);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return Position(device_) > fill; }));
    std::this_thread::sleep_for(milliseconds(500));

    constexpr std::uint32_t kMarkLength = kRate / 100;
    constexpr std::uint32_t kPast = kRate * 110 / 1000;
    std::int16_t *block = samples_.data();
    const auto put = [&](std::uint32_t from, std::int16_t value) {
        for (std::uint32_t i = 0; i < kMarkLength; ++i) {
            std::atomic_ref<std::int16_t>(block[(from + i) % kRate])
                .store(value, std::memory_order_relaxed);
        }
    };
    std::vector<double> arrivals;
    for (int trial = 0; trial < 12; ++trial) {
        // A different place against the sink's 73 ms blocks each time.
        std::this_thread::sleep_for(milliseconds(150 + 17 * trial));
        const auto mark = static_cast<std::int16_t>(1000 + trial);
        std::uintmax_t seen = recorder.Size();
        const std::uint32_t at = Position(device_) + kPast;
        const auto t = Clock::now();
        put(at, mark);
        bool heard = false;
        while (!heard && Clock::now() - t < milliseconds(1000)) {
            std::this_thread::sleep_for(milliseconds(2));
            const std::vector<std::int16_t> samples = recorder.Samples();
            for (std::size_t i = seen / 2; i < samples.size() && !heard; ++i) {
                heard = samples[i] == mark;
            }
            seen = samples.size() * 2;
        }
        const double after = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        put(at, 0);
        ASSERT_TRUE(heard) << "trial " << trial
                           << ": a mark 110 ms past the position was not heard";
        arrivals.push_back(after);
    }
    std::sort(arrivals.begin(), arrivals.end());
    const double median = arrivals[arrivals.size() / 2];
    // 140-160 ms here; the margins are for this thread's own lateness.
    EXPECT_GE(median, 120.0) << "the position is further ahead of the sound than its lead";
    EXPECT_LE(median, 190.0) << "the position trails its lead on the sound";
}

TEST_F(PulseWaveOut, LostServerIsReportedAndANewOneIsReachedByTheNextOpen) {
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 0), 1000);
    std::this_thread::sleep_for(milliseconds(300));
    KillServer();
    MMRESULT rc = MMSYSERR_NOERROR;
    EXPECT_TRUE(WaitFor(milliseconds(2000),
                        [&] {
                            Position(device_, &rc);
                            return rc == MMSYSERR_NODRIVER;
                        }))
        << "the position call still answers " << rc;
    WAVEHDR other{};
    std::int16_t sample = 0;
    other.lpData = reinterpret_cast<LPSTR>(&sample);
    other.dwBufferLength = 2;
    other.dwFlags = WHDR_PREPARED;
    EXPECT_EQ(waveOutWrite(device_, &other, sizeof other), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutReset(device_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
    // No server: the open fails as for a device that has gone.
    EXPECT_EQ(Open(), MMSYSERR_NODRIVER);
    device_ = nullptr;
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 0), 1000);
    const std::uint32_t p0 = Position(device_);
    // The new server's idle sink may have rendered 2 s ahead (see above).
    EXPECT_TRUE(WaitFor(milliseconds(4000), [&] { return Position(device_) > p0 + kRate / 2; }))
        << "the new server does not take the block";
}

// No server: the count is 0 and stderr says why, once for a run of failed
// counts (the capabilities ask again right after the start); a count that
// succeeds ends the run, and the next failure is said again. Before the first
// open the count is what the start heard; the open ends that, and every
// count after it asks the server.
TEST_F(PulseWaveOut, NoDeviceIsSaidOnceForARunOfFailuresAndAgainAfterASuccess) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
    const auto said = [](const std::string &text) {
        int lines = 0;
        for (std::size_t at = text.find("tavrek: no audio output device"); at != std::string::npos;
             at = text.find("tavrek: no audio output device", at + 1)) {
            ++lines;
        }
        return lines;
    };
    KillServer();
    ::testing::internal::CaptureStderr();
    const UINT first = waveOutGetNumDevs();
    const UINT second = waveOutGetNumDevs();
    const std::string run = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(said(run), 1) << run;

    ASSERT_TRUE(StartServer());
    ::testing::internal::CaptureStderr();
    const UINT back = waveOutGetNumDevs();
    KillServer();
    const UINT again = waveOutGetNumDevs();
    const std::string next = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(back, 1u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(said(next), 1) << "the failure after a success was not said: " << next;
}

// Escape's path: reset, unprepare, close. What the server held is dropped, so
// the tone stops within the sink's own block, not after the server's whole
// queue; and the close follows the reset at once, with nothing played out.
// How much was heard after the reset is counted in samples of the tone
// against the sound's place at the reset, the position less its 50 ms lead,
// so that a recorder that receives late on a busy machine does not count.
TEST_F(PulseWaveOut, ResetSilencesAtOnceAndTheCloseFollowsAtOnce) {
    constexpr std::int16_t kTone = 4000;
    Recorder recorder("reset");
    ASSERT_TRUE(recorder.Started());
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, kTone), 1000);
    const std::uint32_t fill = Position(device_);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return Position(device_) > fill; }));
    // The sink has left its render-ahead of an idle start behind (see above).
    std::this_thread::sleep_for(milliseconds(1000));
    const ServerView view = Inspect();
    ASSERT_TRUE(view.answered);
    const std::uint32_t position = Position(device_);
    const auto t = Clock::now();
    EXPECT_EQ(waveOutReset(device_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    const double closed = MsSince(t);
    device_ = nullptr;
    EXPECT_LE(closed, 50.0) << "the close came " << closed << " ms after the reset";
    std::this_thread::sleep_for(milliseconds(800));
    recorder.Stop();
    const std::vector<std::int16_t> heard = recorder.Samples();
    const auto toneSamples = std::count(heard.begin(), heard.end(), kTone);
    ASSERT_GE(toneSamples, static_cast<std::ptrdiff_t>(kRate / 2)) << "the tone was not recorded";
    const double soundAtReset = position - kRate * 50.0 / 1000;
    const double afterMs = (static_cast<double>(toneSamples) - soundAtReset) * 1000 / kRate;
    const double sinkMs = view.sinkConfiguredUsec / 1000.0;
    std::printf("tone heard after the reset: %.1f ms (sink's latency %.1f ms)\n", afterMs, sinkMs);
    EXPECT_LE(afterMs, sinkMs + 50) << "the tone went on after the reset";
}

// The server hangs (SIGSTOP) for 10 s while a block plays and while the
// program tries to open again: every call returns within the limit, an open
// fails as for an absent server, and after the server goes on an open plays
// a block sample for sample within 3 s.
TEST_F(PulseWaveOut, FrozenServerHoldsNoCallBeyondTheLimit) {
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Write(std::vector<std::int16_t>(kRate, 2000), 1000);
    const std::uint32_t fill = Position(device_);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return Position(device_) > fill; }));
    std::this_thread::sleep_for(milliseconds(500));

    FreezeServer();
    const auto frozen = Clock::now();
    double longest = 0;
    const auto note = [&](double ms) { longest = std::max(longest, ms); };
    // Playing: the position is asked as the refill's timer asks it.
    while (Clock::now() - frozen < milliseconds(3000)) {
        note(Timed([&] { Position(device_); }));
        std::this_thread::sleep_for(milliseconds(100));
    }
    // The program gives the device up: reset, unprepare, close.
    const auto reset = Clock::now();
    note(Timed([&] { EXPECT_EQ(waveOutReset(device_), MMSYSERR_NOERROR); }));
    note(Timed([&] { waveOutUnprepareHeader(device_, &header_, sizeof header_); }));
    note(Timed([&] { EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR); }));
    EXPECT_LE(MsSince(reset), 50.0) << "the close after the reset waited on the server";
    device_ = nullptr;
    // And tries again once a second while the server hangs.
    int attempts = 0;
    while (Clock::now() - frozen < milliseconds(10000)) {
        MMRESULT rc = MMSYSERR_NOERROR;
        const double took = Timed([&] { rc = Open(); });
        note(took);
        ++attempts;
        EXPECT_EQ(rc, MMSYSERR_NODRIVER) << "an open of a hung server answered " << rc;
        EXPECT_LE(took, kCallLimitMs) << "an open waited " << took << " ms";
        if (rc == MMSYSERR_NOERROR) {
            waveOutClose(device_);
        }
        device_ = nullptr;
        note(Timed([] { waveOutGetNumDevs(); }));
        WAVEOUTCAPSA caps{};
        note(Timed([&] { waveOutGetDevCapsA(0, &caps, sizeof caps); }));
        std::this_thread::sleep_for(milliseconds(1000));
    }
    ThawServer();
    std::printf("longest call while the server hung: %.1f ms (limit %d ms), %d opens tried\n",
                longest, audiostream::kServerReplyLimitMs, attempts);
    EXPECT_LE(longest, kCallLimitMs);

    // The server goes on: within 3 s an open plays a block exactly.
    Recorder recorder("thawed");
    const auto thawed = Clock::now();
    bool opened = false;
    while (!opened && Clock::now() - thawed < milliseconds(3000)) {
        opened = Open() == MMSYSERR_NOERROR;
        if (!opened) {
            device_ = nullptr;
            std::this_thread::sleep_for(milliseconds(200));
        }
    }
    ASSERT_TRUE(opened) << "no open succeeded within 3 s of the server going on";
    std::vector<std::int16_t> block(kRate / 4);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::int16_t>(1 + (i * 104729) % 20000);
    }
    Write(block, 1);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [] { return doneCount.load() == 1; }));
    // All of it has reached the server; the recorder gets it within the
    // stream's length, and half a second is left for a recorder that the
    // server only now serves again.
    const std::uintmax_t after = recorder.Size() + 2 * (kRate / 4 + kRate / 2);
    ASSERT_TRUE(WaitFor(milliseconds(3000), [&] { return recorder.Size() >= after; }));
    recorder.Stop();
    const std::vector<std::int16_t> heard = recorder.Samples();
    const auto first = std::search(heard.begin(), heard.end(), block.begin(), block.begin() + 64);
    ASSERT_NE(first, heard.end()) << "the block was not heard after the server went on";
    ASSERT_GE(heard.end() - first, static_cast<std::ptrdiff_t>(block.size()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), first)) << "the block was not heard exactly";
}

// Run in a child process with SDL's disk driver named (the backend is chosen
// once per process): it plays a block into a file, and while it plays the
// server has no stream of ours.
int SdlChild(const char *file) {
    std::vector<std::int16_t> block(kRate / 2, 1000);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = static_cast<DWORD>(block.size() * 2);
    const WAVEFORMATEX format = LoopFormat();
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(&Notified), 0,
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
        waveOutPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR ||
        waveOutWrite(device, &header, sizeof header) != MMSYSERR_NOERROR) {
        return 2;
    }
    const ServerView view = Inspect();
    const bool done = WaitFor(milliseconds(5000), [] { return doneCount.load() == 1; });
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    std::error_code error;
    const bool played = std::filesystem::file_size(file, error) >= block.size() * 2;
    if (!view.answered || view.tavrekStreams != 0) {
        return 3;
    }
    return done && played ? 0 : 4;
}

TEST_F(PulseWaveOut, NamedSdlDriverIsLeftToSdl) {
    const std::filesystem::path file = root / "disk.raw";
    setenv("TAVREK_TEST_SDL_CHILD", file.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    const pid_t child = Spawn({"/proc/self/exe"}, root / "child.out");
    unsetenv("TAVREK_TEST_SDL_CHILD");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: the SDL device did not play, 3: the server had a stream of ours, 4: no sound in "
           "the file";
}

}  // namespace

int main(int argc, char **argv) {
    // Checked first: the SDL child starts inspections of its own.
    if (std::getenv("TAVREK_TEST_INSPECT") != nullptr) {
        return InspectChild();
    }
    if (const char *file = std::getenv("TAVREK_TEST_SDL_CHILD")) {
        root = std::filesystem::path(file).parent_path();
        return SdlChild(file);
    }
    // A private server: its own runtime folder, home and socket; no user's
    // server or settings are touched, and none is started by libpulse.
    char pattern[] = "/tmp/tavrek-pulse-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    root = pattern;
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "runtime");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (root / "runtime").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (root / "native").string()).c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PULSE_LATENCY_MSEC");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    KillServer();
    if (result == 0) {
        std::filesystem::remove_all(root);
    }
    return result;
}
