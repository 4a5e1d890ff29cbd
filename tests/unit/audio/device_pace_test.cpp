// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The refill paced by the device: first the tick's decision alone, from a
// table of places; then against the fake platform, with a scripted
// device: its sample clock runs at its own rate against the system clock, it
// stalls, the whole process is stopped, its 32-bit position wraps, its passes
// end, and it is lost and comes back. A small simulation moves both clocks,
// fires each timer the program sets when the system clock reaches it, and
// tells the fake where the device is then. Every refill is checked against
// the pass of the buffer that the device plays at that moment: the refill
// must write the half the device reaches next, with the margin the design
// gives it, and every pass of a half must be written before the device plays
// it. A periodic 500 ms timer on the system clock fails each of the drifting,
// stalled and stopped cases within seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_user.h"
#include "tests/unit/audio/audio_state.h"

namespace {

// The tick's decision alone, from where the device is: the places of the half
// it plays (11,025 the earliest, 13,230 the tick's own, 17,640 the latest),
// one sample either side of each edge, the half the fill writes, the second
// half playing, a device past the 32-bit wrap, and a device that stands
// still. The delays are the samples to the next tick's place, in whole
// milliseconds rounded up.
struct PlanCase {
    const char *name;
    std::uint64_t played;
    bool moved;
    std::uint32_t playingHalf;
    bool fill;
    UINT delayMs;
};

void PrintTo(const PlanCase &c, std::ostream *out) {
    *out << c.name;
}

class TickPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TickPlanTest, FillsOnlyBetweenTheEdgesAndAimsAtTheNextPlace) {
    const PlanCase &c = GetParam();
    const TickPlan plan = PlanTick(c.played, c.moved, c.playingHalf);
    EXPECT_EQ(plan.fill, c.fill);
    EXPECT_EQ(plan.delayMs, c.delayMs);
}

constexpr std::uint32_t kSecondHalf = 22050;

INSTANTIATE_TEST_SUITE_P(
    AudioOutput, TickPlanTest,
    ::testing::Values(
        // 22,050 samples to the same place in the next half.
        PlanCase{"AtItsPlace", 13230, true, 0, true, 500},
        // 24,255 samples: 550 ms.
        PlanCase{"AtTheEarliestEdge", 11025, true, 0, true, 550},
        // Early by one sample: 2,206 samples to its place, 50.02 ms.
        PlanCase{"OneSampleTooEarly", 11024, true, 0, false, 51},
        // 17,640 samples: 400 ms.
        PlanCase{"AtTheLatestEdge", 17640, true, 0, true, 400},
        // Late by one sample: round to the place in the other half, 39,689
        // samples, 899.98 ms.
        PlanCase{"OneSampleTooLate", 17641, true, 0, false, 900},
        // In the half the fill would write: 27,330 samples, 619.7 ms.
        PlanCase{"InTheHalfTheFillWrites", 30000, true, 0, false, 620},
        // Just begun and moving: 13,130 samples, 297.7 ms.
        PlanCase{"JustBegun", 100, true, 0, false, 298},
        PlanCase{"SecondHalfAtItsPlace", 44100 + 22050 + 13230, true, kSecondHalf, true, 500},
        // The second half due, the device at 13,230 of the first: 35,280
        // into the second half's pass, 22,050 samples from its place.
        PlanCase{"SecondHalfDueDeviceInTheFirst", 13230, true, kSecondHalf, false, 500},
        // Past 2^32 samples the place comes from the 64-bit count.
        PlanCase{"PastThe32BitWrap", 97392ull * 44100 + 13230, true, 0, true, 500},
        PlanCase{"PastThe32BitWrapEarly", 97392ull * 44100 + 11024, true, 0, false, 51},
        // Not begun since the write: asked again soon.
        PlanCase{"NotBegun", 0, false, 0, false, 100},
        // Standing still: asked again no sooner than 250 ms, no later than
        // 500 ms; at its place it still fills.
        PlanCase{"StillAndEarly", 11000, false, 0, false, 250},
        PlanCase{"StillAndLate", 17641, false, 0, false, 500},
        PlanCase{"StillAtItsPlace", 13230, false, 0, true, 500},
        PlanCase{"StillAtTheLatestEdge", 17640, false, 0, true, 400}),
    [](const auto &info) { return std::string(info.param.name); });

// A stretch of system time, in milliseconds from the timer's creation.
struct Span {
    double from;
    double to;
    bool Holds(double t) const { return t >= from && t < to; }
};

// The device as the simulation runs it.
struct DeviceModel {
    double rate = 1.0;               // device samples per system-clock sample
    std::uint64_t atWrite = 0;       // its sample count when the block was written
    std::vector<Span> still;         // it takes no samples (a stalled server, a stopped process)
    std::uint64_t end = UINT64_MAX;  // its count stops here (the block's passes are over)
    // A new stream: it takes nothing for this long after the write, then
    // `burst` samples at once (the sound server's queue filled), then plays.
    double beginsAfterMs = 0;
    std::uint64_t burst = 0;
};

// One refill, as seen from the device.
struct Fill {
    double at;             // system time
    std::uint64_t device;  // the device's count then, from the block's first sample
    std::uint32_t half;    // the half written: 0 first, 1 second
};

class DevicePaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAudioOutputState();
        fake::ResetUser();
        audioOutput.ownerWindow = kOwner;
    }
    void TearDown() override {
        if (audioOutput.loopHeader.lpData != nullptr) {
            CloseAudioOutput();
        }
    }

    // The program's start: the timer at system time 0, the write 200 ms later.
    void Start(const DeviceModel &model) {
        model_ = model;
        ASSERT_TRUE(OpenAudioOutput());
        BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
        PrefillLoopBuffer();
        ASSERT_TRUE(StartPlayback());
        now_ = 0;
        armedAt_ = 0;
        writtenAt_ = kStartDelayMs;
        passBase_ = model.atWrite;
        if (model.atWrite != 0) {
            // As if the block had played that long already: the pace the
            // program kept until then.
            devicePace.played = model.atWrite;
            devicePace.lastPosition = static_cast<std::uint32_t>(model.atWrite);
        }
    }

    // The device's sample count at system time t.
    std::uint64_t DeviceAt(double t) const {
        const double begins = writtenAt_ + model_.beginsAfterMs;
        if (t <= begins) {
            return model_.atWrite;
        }
        double playing = t - begins;
        for (const Span &span : model_.still) {
            const double from = std::max(span.from, begins);
            const double to = std::min(span.to, t);
            if (to > from) {
                playing -= to - from;
            }
        }
        const auto count = model_.atWrite + model_.burst +
                           static_cast<std::uint64_t>(playing * model_.rate * kSampleRate / 1000.0);
        return std::min(count, model_.end);
    }

    // Runs the system clock on to `until`, firing each pending timer when it
    // is due (or when the stopped process runs again). Returns the refills.
    void RunUntil(double until, const std::vector<Span> &processStopped = {}) {
        for (;;) {
            const fake::AudioState &state = fake::Audio();
            if (!state.timerRunning) {
                return;  // no timer pending: the chain has ended
            }
            double due = armedAt_ + state.timerDelay;
            for (const Span &stop : processStopped) {
                if (stop.Holds(due)) {
                    due = stop.to;
                }
            }
            if (due > until) {
                now_ = until;
                return;
            }
            now_ = due;
            const std::uint64_t device = DeviceAt(now_);
            fake::Audio().position = static_cast<DWORD>(device);
            const std::uint32_t cursorBefore = writeCursor;
            const std::uint16_t countdownBefore = statusCountdown;
            armedAt_ = now_;
            fake::FirePendingTimer();
            ++firings_;
            if (statusCountdown != countdownBefore) {
                fills_.push_back(
                    {now_, device - passBase_, cursorBefore >= kHalfSamples ? 1u : 0u});
            }
        }
    }

    // Checks every refill against the device, from system time `from` on:
    // it writes the half that the device reaches next, the device being
    // between the tick's earliest and latest place in the other half; and the
    // refills follow the device's passes one by one, none skipped. Returns the
    // passes that went by without their refill (breaks of the tone); counted
    // from the block's start (`from` 0), the passes before the first refill
    // are among them.
    int CheckFills(double from) const {
        int skipped = 0;
        // The pass before the first one that counts: none known, or the one
        // before the block's first pass.
        constexpr std::int64_t kUnknown = INT64_MIN;
        std::int64_t lastPass = from == 0 ? -1 : kUnknown;
        for (const Fill &fill : fills_) {
            if (fill.at < from) {
                continue;
            }
            const std::uint64_t pass = fill.device / kHalfSamples;
            const std::uint32_t into = static_cast<std::uint32_t>(fill.device % kHalfSamples);
            const std::uint32_t playing = static_cast<std::uint32_t>(pass % 2);
            EXPECT_NE(fill.half, playing)
                << "refill at " << fill.at << " ms writes the half played";
            EXPECT_GE(into, kEarliestTickSamples) << "refill at " << fill.at << " ms";
            EXPECT_LE(into, kLatestTickSamples) << "refill at " << fill.at << " ms";
            if (lastPass != kUnknown && static_cast<std::int64_t>(pass) != lastPass + 1) {
                skipped += static_cast<int>(static_cast<std::int64_t>(pass) - lastPass - 1);
            }
            lastPass = static_cast<std::int64_t>(pass);
        }
        return skipped;
    }

    int RefillsBetween(double from, double to) const {
        return static_cast<int>(std::count_if(fills_.begin(), fills_.end(), [&](const Fill &f) {
            return f.at >= from && f.at < to;
        }));
    }

    int ReopenRequests() const {
        const std::string post = "PostMessageA(" + std::to_string(WM_AUDIO_REOPEN) + ")";
        const auto &calls = fake::Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), post));
    }

    // The user-interface thread's handling of the reopen request, with the
    // new device written at the current system time.
    void Reopen(const DeviceModel &fresh) {
        ReopenAudioOutput();
        armedAt_ = now_;
        if (fake::Audio().headerQueued) {
            model_ = fresh;
            writtenAt_ = now_;
            passBase_ = fresh.atWrite;
            fills_.clear();
        }
    }

    static inline HWND const kOwner = reinterpret_cast<HWND>(0x7700);
    DeviceModel model_;
    double now_ = 0;
    double armedAt_ = 0;
    double writtenAt_ = 0;
    std::uint64_t passBase_ = 0;
    int firings_ = 0;
    std::vector<Fill> fills_;
};

// While the clocks agree, the ticks come 500 ms apart and 300 ms into the
// half being played, as a periodic timer's would.
TEST_F(DevicePaceTest, AgreeingClocksGiveTicksHalfASecondApartInTheMiddleOfTheHalf) {
    Start(DeviceModel{});
    RunUntil(60000);
    ASSERT_EQ(RefillsBetween(0, 60000), 119);
    EXPECT_EQ(CheckFills(0), 0);
    for (std::size_t i = 0; i < fills_.size(); ++i) {
        EXPECT_EQ(fills_[i].device % kHalfSamples, kTickOffsetSamples) << "refill " << i;
        if (i > 0) {
            EXPECT_NEAR(fills_[i].at - fills_[i - 1].at, 500.0, 1.0) << "refill " << i;
        }
    }
    EXPECT_EQ(firings_, static_cast<int>(fills_.size())) << "a timer fired without its refill";
    EXPECT_EQ(ReopenRequests(), 0);
}

struct DriftCase {
    const char *name;
    double rate;
    std::uint64_t atWrite;  // the device's count at the start of the run
    double seconds;
};

void PrintTo(const DriftCase &c, std::ostream *out) {
    *out << c.name;
}

class DriftTest : public DevicePaceTest, public ::testing::WithParamInterface<DriftCase> {};

// 5 % fast or slow is 25 ms a half: a periodic timer on the system clock
// lands in the half being played after about 4 s. Near the end of the 32-bit
// count the position wraps (at 97,391 s of the block's 100,000) without the
// refill losing its place: 2^32 is not a whole number of passes.
TEST_P(DriftTest, RefillFollowsTheDeviceForTheWholeRun) {
    const DriftCase &c = GetParam();
    DeviceModel model;
    model.rate = c.rate;
    model.atWrite = c.atWrite;
    Start(model);
    const double ms = c.seconds * 1000;
    RunUntil(ms);
    EXPECT_EQ(CheckFills(0), 0);
    const int expected = static_cast<int>(ms * c.rate / 500);
    EXPECT_NEAR(RefillsBetween(0, ms), expected, 2);
    EXPECT_EQ(ReopenRequests(), 0);
    if (c.atWrite != 0) {
        EXPECT_GT(DeviceAt(ms), std::uint64_t{1} << 32) << "the run did not cross the wrap";
    }
}

// Whole passes of the loop before the 32-bit count wraps, less ten seconds.
constexpr std::uint64_t kNearWrap = (((std::uint64_t{1} << 32) / kLoopSamples) - 10) * kLoopSamples;

INSTANTIATE_TEST_SUITE_P(AudioOutput, DriftTest,
                         ::testing::Values(DriftCase{"Fast5Percent", 1.05, 0, 120},
                                           DriftCase{"Slow5Percent", 0.95, 0, 120},
                                           DriftCase{"Fast4Percent", 1.04, 0, 60},
                                           DriftCase{"Slow4Percent", 0.96, 0, 60},
                                           DriftCase{"WrapFast3Percent", 1.03, kNearWrap, 30},
                                           DriftCase{"WrapSlow3Percent", 0.97, kNearWrap, 30},
                                           DriftCase{"WrapAgreeing", 1.0, kNearWrap, 30}),
                         [](const auto &info) { return std::string(info.param.name); });

struct StallCase {
    const char *name;
    bool deviceStops;   // the device takes no samples during the stall
    bool processStops;  // no timer fires during the stall
    double stallMs;
    int allowedSkips;  // passes played without their refill while it lasts
};

void PrintTo(const StallCase &c, std::ostream *out) {
    *out << c.name;
}

class StallTest : public DevicePaceTest, public ::testing::WithParamInterface<StallCase> {};

// After the stall the ticks go on in step with the device: no burst of
// refills to catch up, no pass skipped, each refill in its place again, and
// the device is not taken for lost.
TEST_P(StallTest, TicksGoOnInStepWithTheDeviceAfterAStall) {
    const StallCase &c = GetParam();
    DeviceModel model;
    const Span stall{10000, 10000 + c.stallMs};
    if (c.deviceStops) {
        model.still.push_back(stall);
    }
    Start(model);
    std::vector<Span> stopped;
    if (c.processStops) {
        stopped.push_back(stall);
    }
    const double end = stall.to + 30000;
    RunUntil(end, stopped);
    EXPECT_LE(CheckFills(0), c.allowedSkips);
    // From one second after the stall on: every pass has its refill.
    EXPECT_EQ(CheckFills(stall.to + 1000), 0);
    for (double t = stall.to; t < end; t += 250) {
        EXPECT_LE(RefillsBetween(t, t + 400), 1) << "a burst of refills at " << t << " ms";
    }
    EXPECT_GE(RefillsBetween(stall.to + 1000, end), 57);
    EXPECT_EQ(ReopenRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(AudioOutput, StallTest,
                         ::testing::Values(
                             // wine: the process's own thread feeds the sound server, so a stopped
                             // process stops its device too.
                             StallCase{"ProcessStoppedWithItsDevice", true, true, 1300, 0},
                             // Windows: the device plays on while the process is stopped; the
                             // passes that go by meanwhile keep what they held. The late tick
                             // finds the device in the half it would write and waits for the
                             // device to come round, rather than skip that half.
                             StallCase{"ProcessStoppedDevicePlaysOn", false, true, 1300, 4},
                             // The sound server holds the device back for 2 s; the program runs.
                             StallCase{"DeviceStalledTwoSeconds", true, false, 2000, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// After the block's 100,000 passes the device is silent and its position
// stands still: the device is done, not lost, and the ticks go on every
// 500 ms on the system clock.
TEST_F(DevicePaceTest, AfterTheLastPassTicksGoOnWithoutTheDevice) {
    DeviceModel model;
    model.atWrite = std::uint64_t{kLoopCount} * kLoopSamples - 5 * kLoopSamples;
    model.end = std::uint64_t{kLoopCount} * kLoopSamples;
    Start(model);
    RunUntil(30000);
    EXPECT_EQ(ReopenRequests(), 0);
    EXPECT_NEAR(RefillsBetween(10000, 30000), 40, 1);
    EXPECT_TRUE(fake::Audio().timerRunning);
}

// The device lost, by a failed call or by a position that stands still while
// the block should play: the tick asks the user-interface thread to replace it
// and sets no further timer.
struct LossCase {
    const char *name;
    bool byError;
    double lostAt;
    double askedFrom;  // the request comes in this window of system time
    double askedTo;
};

void PrintTo(const LossCase &c, std::ostream *out) {
    *out << c.name;
}

class LossTest : public DevicePaceTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossTest, LostDeviceIsClosedTriedOnceASecondAndPlaysAgainWhenBack) {
    const LossCase &c = GetParam();
    DeviceModel model;
    if (!c.byError) {
        model.still.push_back({c.lostAt, 1e12});
    }
    Start(model);
    if (c.byError) {
        RunUntil(c.lostAt);
        fake::Audio().positionResult = MMSYSERR_NODRIVER;
    }
    RunUntil(c.askedTo + 5000);
    ASSERT_EQ(ReopenRequests(), 1);
    EXPECT_FALSE(fake::Audio().timerRunning) << "the chain goes on after the loss";
    EXPECT_GE(now_, c.askedFrom);
    EXPECT_LE(now_, c.askedTo);
    EXPECT_EQ(CheckFills(0), 0);

    // The request is handled while no device can be opened: the lost one is
    // closed in order, and the next try is a second later.
    fake::Audio().positionResult = MMSYSERR_NOERROR;
    fake::Audio().openResult = MMSYSERR_NODRIVER;
    fake::ResetCalls();
    const UINT lastTick = audioOutput.timerId.load();
    Reopen(DeviceModel{});
    const std::vector<std::string> closed = {
        "timeKillEvent(" + std::to_string(lastTick) + ")",
        "waveOutReset(dev)",
        "waveOutUnprepareHeader(dev," + std::to_string(sizeof(WAVEHDR)) + ")",
        "waveOutClose(dev)",
        "waveOutOpen(0,0x30000)",
        "timeSetEvent(1000,30,0,0x100)"};
    EXPECT_EQ(fake::Calls(), closed);
    EXPECT_EQ(fake::Audio().timerDelay, kReopenIntervalMs);

    // Each retry timer only asks again; the device stays closed meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fake::ResetCalls();
        now_ += fake::FirePendingTimer();
        EXPECT_EQ(ReopenRequests(), 1);
        fake::ResetCalls();
        Reopen(DeviceModel{});
        EXPECT_EQ(std::count(fake::Calls().begin(), fake::Calls().end(), "waveOutReset(dev)"), 0);
    }

    // Back: the block starts afresh with the current setting and the tone
    // follows the new device exactly.
    fake::Audio().openResult = MMSYSERR_NOERROR;
    fake::ResetCalls();
    now_ += fake::FirePendingTimer();
    fake::ResetCalls();
    Reopen(DeviceModel{});
    ASSERT_TRUE(fake::Audio().headerQueued);
    EXPECT_EQ(writeCursor, kHalfSamples + 1) << "the first half is prefilled again";
    EXPECT_EQ(fake::Audio().timerDelay, kStartPollMs);
    const double back = now_;
    RunUntil(back + 30000);
    EXPECT_EQ(CheckFills(0), 0);
    EXPECT_NEAR(RefillsBetween(back, back + 30000), 60, 1);
    EXPECT_EQ(ReopenRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(AudioOutput, LossTest,
                         ::testing::Values(LossCase{"FailedCall", true, 10000, 10000, 10600},
                                           // No error at all, as under wine with its server gone:
                                           // 3 s of a still position, asked again at most every
                                           // half second.
                                           LossCase{"PositionStandsStill", false, 10000, 13000,
                                                    14000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A new stream does not begin the way the old one played: the sound server
// fills its queue from the block at once (about 70 ms through PulseAudio, a
// graph period more through pipewire-pulse), and it may begin a moment after
// the write. Every pass after the return is written before the device takes
// it; a first tick placed on the clock found the device past its place, and
// the second half's first pass played what it held before the loss (the
// setting of then, or the tone 12 samples back in its period).
struct ReturnCase {
    const char *name;
    double beginsAfterMs;
    double burstMs;
};

void PrintTo(const ReturnCase &c, std::ostream *out) {
    *out << c.name;
}

class ReturnTest : public DevicePaceTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, EveryPassAfterTheReturnIsWrittenBeforeTheDeviceTakesIt) {
    const ReturnCase &c = GetParam();
    Start(DeviceModel{});
    RunUntil(5000);
    fake::Audio().positionResult = MMSYSERR_NODRIVER;
    RunUntil(6000);
    ASSERT_EQ(ReopenRequests(), 1);
    fake::Audio().positionResult = MMSYSERR_NOERROR;
    DeviceModel fresh;
    fresh.beginsAfterMs = c.beginsAfterMs;
    fresh.burst = static_cast<std::uint64_t>(c.burstMs * kSampleRate / 1000);
    Reopen(fresh);
    ASSERT_TRUE(fake::Audio().headerQueued);
    const double back = now_;
    RunUntil(back + 10000);
    EXPECT_EQ(CheckFills(0), 0);
    EXPECT_NEAR(RefillsBetween(back, back + 10000), (10000 - c.beginsAfterMs) / 500, 1);
    EXPECT_EQ(ReopenRequests(), 1) << "the new device was taken for lost";
}

INSTANTIATE_TEST_SUITE_P(AudioOutput, ReturnTest,
                         ::testing::Values(ReturnCase{"QueueFilledAtOnce", 0, 150},
                                           ReturnCase{"QueueFilledAfterAPause", 320, 150},
                                           ReturnCase{"BeginsLate", 700, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Another process can post the same message: while the device plays it
// changes nothing.
TEST_F(DevicePaceTest, ReopenRequestWhileTheDevicePlaysChangesNothing) {
    Start(DeviceModel{});
    RunUntil(5000);
    fake::ResetCalls();
    ReopenAudioOutput();
    EXPECT_TRUE(fake::Calls().empty());
    RunUntil(10000);
    EXPECT_EQ(CheckFills(0), 0);
}

// The close after a loss whose device could not be opened again: the timer
// stops, nothing is called on the device that is already closed, and the
// buffer goes.
TEST_F(DevicePaceTest, CloseWhileTheDeviceIsAwayStopsTheTimerAndFreesTheBuffer) {
    Start(DeviceModel{});
    RunUntil(5000);
    fake::Audio().positionResult = MMSYSERR_NODRIVER;
    RunUntil(6000);
    fake::Audio().openResult = MMSYSERR_NODRIVER;
    ReopenAudioOutput();
    ASSERT_TRUE(fake::Audio().timerRunning);
    const UINT retry = fake::Audio().timerId;
    fake::ResetCalls();
    CloseAudioOutput();
    const std::vector<std::string> expected = {"timeKillEvent(" + std::to_string(retry) + ")"};
    EXPECT_EQ(fake::Calls(), expected);
    EXPECT_EQ(loopTarget.samples, nullptr);
    // A request that arrives after the close does nothing.
    fake::ResetCalls();
    ReopenAudioOutput();
    EXPECT_TRUE(fake::Calls().empty());
}

}  // namespace
