// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Tests of the recording analyser on recordings that the engine's own prefill
// and refill produce, played by a simulated device, with faults injected: a
// dropped or repeated sample, a gap, a phase jump, a late or missing change.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "tests/harness/judge/tone_analysis.h"

namespace {

constexpr std::size_t kLead = 5000;  // silence before playback starts
constexpr std::size_t kHalfBuffer = kHalfSamples;
constexpr std::size_t kFirstTick = 13230;  // device position at tick 1

// A device playing the engine's loop buffer from index 0, with the refill
// tick 300 ms into each half, recorded after kLead samples of silence.
struct SimulatedDevice {
    std::vector<std::int16_t> buffer = std::vector<std::int16_t>(kLoopSamples);
    std::atomic<std::uint32_t> timerId{7};
    std::vector<std::int16_t> recording = std::vector<std::int16_t>(kLead, 0);
    std::size_t played = 0;
    int ticks = 0;

    explicit SimulatedDevice(const ToneSetting &start) {
        writeCursor = 0;
        shapeCursor = 0;
        statusCountdown = kStatusTicks;
        loopTarget = LoopTarget{buffer.data(), &timerId, "", nullptr};
        Build(start);
        PrefillLoopBuffer();
    }
    static void Build(const ToneSetting &s) {
        waveShape = s.shape;
        BuildPeriodTable(s.frequency, s.amplitude);
    }
    // Plays up to the next tick and runs it.
    void Tick() {
        const std::size_t at = kFirstTick + kHalfBuffer * static_cast<std::size_t>(ticks);
        while (played < at) {
            recording.push_back(buffer[played % kLoopSamples]);
            ++played;
        }
        RefillTick(timerId.load());
        ++ticks;
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    }
    // Recording position where the half filled by the next tick starts.
    std::size_t NextHalfStart() const {
        return kLead + kHalfBuffer * static_cast<std::size_t>(ticks + 1);
    }
};

ToneSetting Tone(std::int32_t f, std::int32_t a, WaveShape s = Sine) {
    return ToneSetting{f, a, s};
}

// A steady recording of the start tone: about 3 s.
std::vector<std::int16_t> SteadyRecording(const ToneSetting &tone) {
    SimulatedDevice device(tone);
    device.Ticks(6);
    return device.recording;
}

ToneCheckRequest Expect(const ToneSetting &tone) {
    ToneCheckRequest request;
    request.from = kLead;
    request.expect = tone;
    return request;
}

TEST(ToneSettingParse, AcceptsTheThreeShapesAndRejectsTheRest) {
    struct Case {
        const char *text;
        bool ok;
        ToneSetting want;
    };
    const Case cases[] = {
        {"1000,50,sine", true, Tone(1000, 50)},
        {"22050,100,square", true, Tone(22050, 100, Square)},
        {"1,0,ramp", true, Tone(1, 0, Ramp)},
        {"1000,50", false, {}},
        {"1000,50,saw", false, {}},
        {"0,50,sine", false, {}},
        {"22051,50,sine", false, {}},
        {"1000,101,sine", false, {}},
        {"1000,-1,sine", false, {}},
        {"1k,50,sine", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        ToneSetting got;
        EXPECT_EQ(ParseToneSetting(c.text, got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got.frequency, c.want.frequency) << c.text;
            EXPECT_EQ(got.amplitude, c.want.amplitude) << c.text;
            EXPECT_EQ(got.shape, c.want.shape) << c.text;
        }
    }
}

TEST(ToneCheck, SteadyToneOfTheEnginePassesFromAnyStartPoint) {
    const ToneSetting tones[] = {Tone(1000, 50), Tone(440, 100, Square), Tone(49, 30, Ramp),
                                 Tone(22050, 100, Square)};
    for (const ToneSetting &tone : tones) {
        const auto rec = SteadyRecording(tone);
        for (std::size_t from : {kLead, kLead + 44100 + 17}) {
            ToneCheckRequest request = Expect(tone);
            request.from = from;
            const ToneCheckResult result = CheckTone(rec, request);
            EXPECT_TRUE(result.ok) << tone.frequency << " Hz from " << from << "\n"
                                   << DescribeToneCheck(result);
            EXPECT_EQ(result.checkedUntil, rec.size());
            EXPECT_GE(result.toneStart, from);
        }
    }
}

TEST(ToneCheck, StartSlotIsTheEngineSlotHeardAtTheFirstSound) {
    const auto rec = SteadyRecording(Tone(1000, 50));
    // Slot 0 of the sine is 0, so the first sound is slot 1 of the period.
    const ToneCheckResult result = CheckTone(rec, Expect(Tone(1000, 50)));
    ASSERT_TRUE(result.ok) << DescribeToneCheck(result);
    EXPECT_EQ(result.toneStart, kLead + 1);
    EXPECT_EQ(result.startSlot, 1u);
}

TEST(ToneCheck, WrongTableFails) {
    const auto rec = SteadyRecording(Tone(1000, 50));
    for (const ToneSetting &wrong :
         {Tone(1025, 50), Tone(1100, 50), Tone(1000, 51), Tone(1000, 50, Square)}) {
        const ToneCheckResult result = CheckTone(rec, Expect(wrong));
        EXPECT_FALSE(result.ok) << wrong.frequency << " Hz " << wrong.amplitude << " %";
    }
}

// Faults that a real device or a broken refill would put into the recording.
TEST(ToneCheck, DamagedSteadyToneFailsAtTheDamage) {
    struct Fault {
        const char *name;
        void (*apply)(std::vector<std::int16_t> &rec, std::size_t at);
        const char *says;  // how the failure explains the break
    };
    const Fault faults[] = {
        {"dropped sample", [](auto &rec, std::size_t at) { rec.erase(rec.begin() + at); },
         "1 sample missing there"},
        {"repeated sample",
         [](auto &rec, std::size_t at) { rec.insert(rec.begin() + at, rec[at]); },
         "1 sample too many there"},
        {"gap of silence",
         [](auto &rec, std::size_t at) { rec.insert(rec.begin() + at, 300, std::int16_t{0}); },
         "goes on where it stopped"},
        {"one wrong value", [](auto &rec, std::size_t at) { rec[at] = rec[at] + 1; }, ""},
    };
    const auto good = SteadyRecording(Tone(1000, 50));
    for (const Fault &fault : faults) {
        for (std::size_t at : {kLead + 30000, kLead + 44100, good.size() - 100}) {
            auto rec = good;
            fault.apply(rec, at);
            const ToneCheckResult result = CheckTone(rec, Expect(Tone(1000, 50)));
            EXPECT_FALSE(result.ok) << fault.name << " at " << at;
            ASSERT_FALSE(result.mismatches.empty()) << fault.name;
            EXPECT_GE(result.mismatches[0].position, at) << fault.name;
            EXPECT_LT(result.mismatches[0].position, at + 44) << fault.name;
            EXPECT_NE(result.mismatches[0].expected, result.mismatches[0].heard);
            EXPECT_NE(result.failure.find(fault.says), std::string::npos)
                << fault.name << ": " << result.failure;
        }
    }
}

TEST(ToneCheck, SilentRecordingFails) {
    const std::vector<std::int16_t> rec(100000, 0);
    const ToneCheckResult result = CheckTone(rec, Expect(Tone(1000, 50)));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.failure.find("no tone"), std::string::npos) << result.failure;
}

struct ChangeCase {
    const char *name;
    ToneSetting from, to;
    int ticksBefore;  // ticks before the rebuild
};

TEST(ToneCheck, ChangeByTheEngineContinuesTheCursorAndIsFoundAtTheHalfBorder) {
    const ChangeCase cases[] = {
        {"shorter period 1000 -> 1100 Hz", Tone(1000, 50), Tone(1100, 50), 2},
        {"longer period 1000 -> 100 Hz", Tone(1000, 50), Tone(100, 50), 3},
        {"shape only, same period", Tone(1000, 50, Square), Tone(1000, 50, Ramp), 2},
        {"amplitude only", Tone(440, 80), Tone(440, 20), 4},
        {"stale slot: 99 -> 1000 Hz", Tone(99, 50), Tone(1000, 50), 2},
    };
    for (const ChangeCase &c : cases) {
        SimulatedDevice device(c.from);
        device.Ticks(c.ticksBefore);
        const std::size_t cursorAtChange = shapeCursor;
        const std::size_t changeAt = device.NextHalfStart();
        SimulatedDevice::Build(c.to);
        device.Ticks(4);
        if (c.from.frequency == 99) {
            // The fixture must exercise the stale slot beyond the new period.
            ASSERT_GE(cursorAtChange, 44u) << c.name;
        }
        ToneCheckRequest request = Expect(c.from);
        request.changeTo = c.to;
        request.changeFrom = changeAt - 10;
        request.changeUntil = changeAt + 10;
        const ToneCheckResult result = CheckTone(device.recording, request);
        ASSERT_TRUE(result.ok) << c.name << "\n" << DescribeToneCheck(result);
        ASSERT_TRUE(result.changeAt.has_value());
        EXPECT_EQ(*result.changeAt, changeAt) << c.name;
        EXPECT_EQ(result.mixedSamples, 0u) << c.name;
        // Only the cursor beyond the new period plays one stale slot first.
        const bool stale = cursorAtChange >= PeriodFor(c.to).size();
        ASSERT_EQ(result.breaks.size(), stale ? 1u : 0u) << c.name;
        if (stale) {
            EXPECT_EQ(result.breaks[0].kind, BreakKind::StaleSlot) << c.name;
            EXPECT_EQ(result.breaks[0].position, changeAt) << c.name;
        }
    }
}

TEST(ToneCheck, ChangeThatRestartsTheNewPeriodAtSlotZeroFails) {
    for (const ChangeCase &c : {ChangeCase{"1000 -> 1100", Tone(1000, 50), Tone(1100, 50), 2},
                                ChangeCase{"same period", Tone(1000, 50), Tone(1000, 60), 3}}) {
        SimulatedDevice device(c.from);
        device.Ticks(c.ticksBefore);
        ASSERT_NE(shapeCursor, 0u) << "the fixture needs a cursor inside the period";
        SimulatedDevice::Build(c.to);
        shapeCursor = 0;  // the fault: the phase restarts instead of carrying on
        device.Ticks(4);
        ToneCheckRequest request = Expect(c.from);
        request.changeTo = c.to;
        const ToneCheckResult result = CheckTone(device.recording, request);
        EXPECT_FALSE(result.ok) << c.name << "\n" << DescribeToneCheck(result);
        EXPECT_FALSE(result.mismatches.empty()) << c.name;
        // Nor is it a break of the output that an allowance would excuse or
        // that would hide the change.
        request.allowBreaks = 3;
        const ToneCheckResult allowing = CheckTone(device.recording, request);
        EXPECT_FALSE(allowing.ok) << c.name << "\n" << DescribeToneCheck(allowing);
        EXPECT_FALSE(allowing.hidden) << c.name;
    }
}

// The recording of a 1000 -> 1100 Hz change made after two ticks.
std::vector<std::int16_t> ChangeRecording(std::size_t *changeAt) {
    SimulatedDevice device(Tone(1000, 50));
    device.Ticks(2);
    *changeAt = device.NextHalfStart();
    SimulatedDevice::Build(Tone(1100, 50));
    device.Ticks(4);
    return device.recording;
}

TEST(ToneCheck, ChangeOutsideTheExpectedWindowOrMissingFails) {
    std::size_t changeAt = 0;
    const auto rec = ChangeRecording(&changeAt);
    struct Case {
        const char *name;
        std::size_t from, until;
        ToneSetting to;
    };
    const Case cases[] = {
        {"heard too late", changeAt - 20000, changeAt - 1, Tone(1100, 50)},
        {"heard too early", changeAt + 1, changeAt + 20000, Tone(1100, 50)},
        {"another new table", 0, SIZE_MAX, Tone(1200, 50)},
        {"new amplitude differs", 0, SIZE_MAX, Tone(1100, 49)},
    };
    for (const Case &c : cases) {
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.changeTo = c.to;
        request.changeFrom = c.from;
        request.changeUntil = c.until;
        EXPECT_FALSE(CheckTone(rec, request).ok) << c.name;
    }
    // A steady tone where a change was expected.
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.changeTo = Tone(1100, 50);
    const ToneCheckResult missing = CheckTone(SteadyRecording(Tone(1000, 50)), request);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.failure.find("no change"), std::string::npos) << missing.failure;
}

TEST(ToneCheck, DroppedSampleAroundOrAfterTheChangeFails) {
    std::size_t changeAt = 0;
    const auto good = ChangeRecording(&changeAt);
    for (std::size_t at : {changeAt - 3, changeAt, changeAt + 5, changeAt + 30000}) {
        auto rec = good;
        rec.erase(rec.begin() + at);
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.changeTo = Tone(1100, 50);
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_FALSE(result.ok) << "dropped at " << at << "\n" << DescribeToneCheck(result);
    }
}

// A rebuild that one tick overlaps: the tick takes up the new length while
// only the first half of the new period is written. `overlappedTicks` ticks
// see that state; the ticks after them see the build finished.
std::vector<std::int16_t> OverlappedChange(int overlappedTicks, std::size_t *mixedHalf) {
    SimulatedDevice device(Tone(1000, 50));
    device.Ticks(2);
    *mixedHalf = device.NextHalfStart();
    const std::vector<std::int16_t> next = PeriodFor(Tone(1100, 50));
    SimulatedDevice::Build(Tone(1000, 50));  // PeriodFor left its own table
    periodTable.periodLength.store(static_cast<std::uint32_t>(next.size()));
    for (std::size_t i = 0; i < next.size() / 2; ++i) {
        periodTable.slots[i].store(next[i]);
    }
    device.Ticks(overlappedTicks);
    SimulatedDevice::Build(Tone(1100, 50));
    device.Ticks(3);
    return device.recording;
}

// One refill mixing old and new slots is accepted and measured; a second one
// that still mixes them fails.
TEST(ToneCheck, MixingOldAndNewSlotsIsAcceptedForOneRefillOnly) {
    for (const int overlappedTicks : {1, 2}) {
        SCOPED_TRACE(overlappedTicks);
        std::size_t mixedHalf = 0;
        const auto rec = OverlappedChange(overlappedTicks, &mixedHalf);
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.changeTo = Tone(1100, 50);
        const ToneCheckResult result = CheckTone(rec, request);
        if (overlappedTicks == 2) {
            EXPECT_FALSE(result.ok) << DescribeToneCheck(result);
            EXPECT_NE(result.failure.find("half a buffer"), std::string::npos) << result.failure;
            continue;
        }
        ASSERT_TRUE(result.ok) << DescribeToneCheck(result);
        EXPECT_GT(result.mixedSamples, 0u);
        EXPECT_LE(result.mixedSamples, kHalfBuffer);
        EXPECT_GE(result.firstDifference, mixedHalf);
        EXPECT_LE(*result.changeAt, mixedHalf + kHalfBuffer);
    }
}

TEST(ToneCheck, ToneThenSilenceReportsWhereTheToneStopped) {
    const auto steady = SteadyRecording(Tone(1000, 50));
    const std::size_t stop = kLead + 70000 + 13;  // mid-period
    auto rec = std::vector<std::int16_t>(steady.begin(), steady.begin() + stop);
    rec.resize(rec.size() + 44100, 0);
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.thenSilence = true;
    const ToneCheckResult result = CheckTone(rec, request);
    ASSERT_TRUE(result.ok) << DescribeToneCheck(result);
    ASSERT_TRUE(result.silenceFrom.has_value());
    // The last samples before the stop may be zero slots of the sine.
    EXPECT_LE(*result.silenceFrom, stop);
    EXPECT_GT(*result.silenceFrom, stop - 3);

    // No stop at all, or a click of sound inside the silence.
    EXPECT_FALSE(CheckTone(steady, request).ok);
    rec[stop + 20000] = 5;
    EXPECT_FALSE(CheckTone(rec, request).ok);
}

// The output running dry: `length` samples of silence at `at`, after which
// the tone goes on `lost` samples further on.
void InsertDropout(std::vector<std::int16_t> &rec, std::size_t at, std::size_t length,
                   std::size_t lost) {
    rec.erase(rec.begin() + at, rec.begin() + at + lost);
    rec.insert(rec.begin() + at, length, std::int16_t{0});
}

TEST(ToneCheck, DropoutsAreReportedWithinTheAllowanceAndFailBeyondIt) {
    const auto good = SteadyRecording(Tone(1000, 50));
    struct Case {
        const char *name;
        std::vector<std::size_t> at;  // positions of 3584-sample dropouts
        std::size_t allowed;
        bool ok;
    };
    const Case cases[] = {
        {"none allowed", {kLead + 30000}, 0, false},
        {"one of one", {kLead + 30000}, 1, true},
        {"two of one", {kLead + 30000, kLead + 80000}, 1, false},
        {"two of three", {kLead + 30000, kLead + 80000}, 3, true},
    };
    for (const Case &c : cases) {
        auto rec = good;
        for (auto it = c.at.rbegin(); it != c.at.rend(); ++it) {
            InsertDropout(rec, *it, 3584, 33);
        }
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.allowDropouts = c.allowed;
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_EQ(result.ok, c.ok) << c.name << "\n" << DescribeToneCheck(result);
        if (c.allowed > 0) {
            ASSERT_EQ(result.dropouts.size(), c.at.size()) << c.name;
            EXPECT_EQ(result.dropouts[0].first, c.at[0]) << c.name;
            EXPECT_EQ(result.dropouts[0].second, 3584u) << c.name;
        }
    }
}

// A dropout across the end of the checked part: the check ends where the
// output ran dry, when the tone comes back after it in the recording; when it
// does not (or comes back too late, or a different tone follows) the silence
// is a break.
TEST(ToneCheck, DropoutAcrossTheEndOfTheCheckedPartEndsTheCheckThere) {
    const auto good = SteadyRecording(Tone(1000, 50));
    const std::size_t at = kLead + 60000;
    struct Case {
        const char *name;
        std::size_t length;    // silence from `at`
        std::size_t toPastAt;  // the checked part ends this far into it
        bool toneAfter;        // the tone goes on after the silence
        bool otherDropout;     // a 2048-sample dropout earlier on
        std::size_t allowed;
        bool ok;
    };
    const Case cases[] = {
        {"two quanta, cut in the middle", 4096, 2400, true, false, 1, true},
        {"the longest dropout, cut near its end", 11025, 11000, true, false, 1, true},
        {"not allowed", 4096, 2400, true, false, 0, false},
        {"one allowed, another one before", 4096, 2400, true, true, 1, false},
        {"two allowed, another one before", 4096, 2400, true, true, 2, true},
        {"longer than any dropout", 11026, 2400, true, false, 1, false},
        {"the tone does not come back", 4096, 2400, false, false, 1, false},
    };
    for (const Case &c : cases) {
        auto rec = good;
        InsertDropout(rec, at, c.length, 17);
        if (!c.toneAfter) {
            rec.resize(at + c.length);
            rec.insert(rec.end(), 30000, std::int16_t{0});
        }
        if (c.otherDropout) {
            InsertDropout(rec, kLead + 20000, 2048, 0);
        }
        const std::size_t dropoutAt = at + (c.otherDropout ? 2048 : 0);
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.to = dropoutAt + c.toPastAt;
        request.allowDropouts = c.allowed;
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_EQ(result.ok, c.ok) << c.name << "\n" << DescribeToneCheck(result);
        if (c.ok) {
            EXPECT_EQ(result.checkedUntil, dropoutAt) << c.name;
            ASSERT_FALSE(result.dropouts.empty()) << c.name;
            EXPECT_EQ(result.dropouts.back(), std::pair(dropoutAt, c.length)) << c.name;
        }
    }
    // The same silence inside the checked part: one dropout, as before.
    auto rec = good;
    InsertDropout(rec, at, 4096, 17);
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.allowDropouts = 1;
    const ToneCheckResult result = CheckTone(rec, request);
    ASSERT_TRUE(result.ok) << DescribeToneCheck(result);
    EXPECT_EQ(result.dropouts.size(), 1u);
    EXPECT_GT(result.checkedUntil, at + 4096);
}

TEST(ToneCheck, DropoutDoesNotExcuseAWrongToneOrAShortGap) {
    auto rec = SteadyRecording(Tone(1000, 50));
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.allowDropouts = 2;
    // After the silence the tone goes on at another frequency.
    auto wrong = rec;
    const auto other = SteadyRecording(Tone(1100, 50));
    std::copy(other.begin() + 60000, other.begin() + 90000, wrong.begin() + 62000);
    std::fill(wrong.begin() + 60000, wrong.begin() + 62000, 0);
    EXPECT_FALSE(CheckTone(wrong, request).ok);
    // Silence too short or too long for the output path: a fault of the tone.
    for (std::size_t length : {20, 11026, 22050}) {
        auto gap = rec;
        InsertDropout(gap, kLead + 30000, length, 0);
        EXPECT_FALSE(CheckTone(gap, request).ok) << length;
    }
    InsertDropout(rec, kLead + 30000, 11025, 0);
    EXPECT_TRUE(CheckTone(rec, request).ok) << "the longest dropout";
}

TEST(ToneCheck, ChangeIsFoundAndTimedAcrossDropoutsBeforeAndAfterIt) {
    std::size_t changeAt = 0;
    auto rec = ChangeRecording(&changeAt);
    // Before the change the samples lost shift everything after it.
    InsertDropout(rec, changeAt + 30000, 2048, 100);
    InsertDropout(rec, changeAt - 30000, 1024, 7);
    const std::size_t shiftedChange = changeAt + 1024 - 7;
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.changeTo = Tone(1100, 50);
    request.allowDropouts = 2;
    request.changeFrom = shiftedChange - 5;
    request.changeUntil = shiftedChange + 5;
    const ToneCheckResult result = CheckTone(rec, request);
    ASSERT_TRUE(result.ok) << DescribeToneCheck(result);
    EXPECT_EQ(result.dropouts.size(), 2u);
    ASSERT_TRUE(result.changeAt.has_value());
    EXPECT_EQ(*result.changeAt, shiftedChange);
}

TEST(ToneCheck, DropoutInsideTheWindowMovesItsEndByItsLengthOnly) {
    std::size_t changeAt = 0;
    auto rec = ChangeRecording(&changeAt);
    InsertDropout(rec, changeAt - 10000, 2048, 0);
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.changeTo = Tone(1100, 50);
    request.allowDropouts = 1;
    request.changeFrom = changeAt - 20000;
    for (const auto &[until, ok] : {std::pair{changeAt + 10, true}, {changeAt - 10, false}}) {
        request.changeUntil = until;
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_EQ(result.ok, ok) << DescribeToneCheck(result);
        ASSERT_TRUE(result.changeAt.has_value());
        EXPECT_EQ(*result.changeAt, changeAt + 2048);
    }
}

// The sound path's breaks, followed with allowBreaks: each is reported with
// its kind and size, and the tone is checked again from where it goes on.
TEST(ToneCheck, BreaksOfTheOutputAreTypedAndFollowed) {
    struct Case {
        const char *name;
        void (*apply)(std::vector<std::int16_t> &rec, std::size_t at);
        BreakKind kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"dropped sample", [](auto &rec, std::size_t at) { rec.erase(rec.begin() + at); },
         BreakKind::LostSamples, 1},
        {"five samples lost",
         [](auto &rec, std::size_t at) { rec.erase(rec.begin() + at, rec.begin() + at + 5); },
         BreakKind::LostSamples, 5},
        {"repeated sample",
         [](auto &rec, std::size_t at) { rec.insert(rec.begin() + at, rec[at - 1]); },
         BreakKind::SlotJump, 1},
        {"short silence, nothing lost",
         [](auto &rec, std::size_t at) { rec.insert(rec.begin() + at, 20, std::int16_t{0}); },
         BreakKind::Silence, 20},
        {"dropout, 10 samples lost",
         [](auto &rec, std::size_t at) { InsertDropout(rec, at, 3584, 10); },
         BreakKind::LostSamples, 10},
        {"dropout, 33 samples lost: 11 of the period played again",
         [](auto &rec, std::size_t at) { InsertDropout(rec, at, 3584, 33); }, BreakKind::SlotJump,
         11},
    };
    const auto good = SteadyRecording(Tone(1000, 50));
    for (const Case &c : cases) {
        auto rec = good;
        const std::size_t at = kLead + 30001;  // not a zero slot of the sine
        c.apply(rec, at);
        ToneCheckRequest request = Expect(Tone(1000, 50));
        EXPECT_FALSE(CheckTone(rec, request).ok) << c.name << ": no break allowed";
        request.allowBreaks = 1;
        const ToneCheckResult result = CheckTone(rec, request);
        ASSERT_TRUE(result.ok) << c.name << "\n" << DescribeToneCheck(result);
        ASSERT_EQ(result.breaks.size(), 1u) << c.name;
        EXPECT_EQ(result.breaks[0].position, at) << c.name;
        EXPECT_EQ(result.breaks[0].kind, c.kind) << c.name;
        EXPECT_EQ(result.breaks[0].size, c.size) << c.name;
        // Two segments of the same tone, split at the break.
        ASSERT_EQ(result.segments.size(), 2u) << c.name;
        EXPECT_EQ(result.segments[0].to, at) << c.name;
        EXPECT_EQ(result.segments[1].from, result.breaks[0].resume) << c.name;
        EXPECT_EQ(result.checkedUntil, rec.size()) << c.name;
        const std::string text = DescribeToneCheck(result);
        EXPECT_NE(text.find("break=" + std::to_string(at) + "," + BreakKindName(c.kind) + "," +
                            std::to_string(c.size) + "\n"),
                  std::string::npos)
            << text;
    }
}

TEST(ToneCheck, BreaksBeyondTheAllowanceOrUnexplainedFail) {
    const auto good = SteadyRecording(Tone(1000, 50));
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.allowBreaks = 1;
    auto two = good;
    two.erase(two.begin() + kLead + 80001);
    two.erase(two.begin() + kLead + 30001);
    const ToneCheckResult over = CheckTone(two, request);
    EXPECT_FALSE(over.ok) << DescribeToneCheck(over);
    EXPECT_EQ(over.breaks.size(), 2u);
    request.allowBreaks = 2;
    EXPECT_TRUE(CheckTone(two, request).ok);
    // A wrong value, another tone after a silence, or a silence longer than
    // the output path drops are the program's, whatever the allowance.
    auto wrong = good;
    wrong[kLead + 30001] += 1;
    EXPECT_FALSE(CheckTone(wrong, request).ok);
    auto other = good;
    const auto higher = SteadyRecording(Tone(1100, 50));
    std::copy(higher.begin() + 60000, higher.begin() + 90000, other.begin() + 62000);
    std::fill(other.begin() + 60000, other.begin() + 62000, 0);
    EXPECT_FALSE(CheckTone(other, request).ok);
    auto gap = good;
    InsertDropout(gap, kLead + 30001, 11026, 0);
    EXPECT_FALSE(CheckTone(gap, request).ok);
}

TEST(ToneCheck, BreakNearTheChangeHidesItAndOneFarFromItIsFollowed) {
    std::size_t changeAt = 0;
    const auto good = ChangeRecording(&changeAt);
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.changeTo = Tone(1100, 50);
    request.changeFrom = changeAt - 10;
    request.changeUntil = changeAt + 10;
    request.allowBreaks = 2;
    struct Case {
        std::size_t at;
        bool hidden;
    };
    for (const Case c :
         {Case{changeAt - 30001, false}, Case{changeAt - 1001, true}, Case{changeAt + 1001, true},
          Case{changeAt + 20001, true}, Case{changeAt + 30001, false}}) {
        auto rec = good;
        rec.erase(rec.begin() + c.at);
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_EQ(result.hidden, c.hidden) << c.at - changeAt << "\n" << DescribeToneCheck(result);
        EXPECT_EQ(result.ok, !c.hidden) << c.at - changeAt << "\n" << DescribeToneCheck(result);
        if (!c.hidden) {
            ASSERT_TRUE(result.changeAt.has_value());
            EXPECT_EQ(*result.changeAt, c.at < changeAt ? changeAt - 1 : changeAt);
            ASSERT_EQ(result.breaks.size(), 1u);
            EXPECT_EQ(result.breaks[0].kind, BreakKind::LostSamples);
        }
    }
}

// A change to 22050 Hz, whose sine is all zeros: a dropout shortly before it
// looks like the change itself, so it hides the change rather than failing it.
TEST(ToneCheck, DropoutBeforeAChangeToSilenceHidesIt) {
    SimulatedDevice device(Tone(1100, 50));
    device.Ticks(2);
    const std::size_t changeAt = device.NextHalfStart();
    SimulatedDevice::Build(Tone(22050, 50));
    device.Ticks(4);
    ToneCheckRequest request = Expect(Tone(1100, 50));
    request.changeTo = Tone(22050, 50);
    request.changeFrom = changeAt - 10;
    request.changeUntil = changeAt + 10;
    request.allowBreaks = 2;
    const ToneCheckResult clean = CheckTone(device.recording, request);
    ASSERT_TRUE(clean.ok) << DescribeToneCheck(clean);
    EXPECT_EQ(*clean.changeAt, changeAt);
    auto rec = device.recording;
    InsertDropout(rec, changeAt - 3001, 922, 0);
    const ToneCheckResult hidden = CheckTone(rec, request);
    EXPECT_TRUE(hidden.hidden) << DescribeToneCheck(hidden);
    EXPECT_FALSE(hidden.ok);
    // Far before the change the dropout is followed like any other.
    rec = device.recording;
    InsertDropout(rec, changeAt - 30001, 922, 0);
    request.changeFrom += 922;
    request.changeUntil += 922;
    const ToneCheckResult followed = CheckTone(rec, request);
    ASSERT_TRUE(followed.ok) << DescribeToneCheck(followed);
    EXPECT_EQ(*followed.changeAt, changeAt + 922);
}

// The part of the recording that is judged: from the first sound at or after
// `from` to `to`; nothing there, or no sound, fails.
TEST(ToneCheck, JudgesTheBoundedPartFromItsFirstSound) {
    const auto rec = SteadyRecording(Tone(1000, 50));
    ToneCheckRequest request = Expect(Tone(1000, 50));
    request.from = 0;
    request.to = kLead + 50000;
    const ToneCheckResult bounded = CheckTone(rec, request);
    ASSERT_TRUE(bounded.ok) << DescribeToneCheck(bounded);
    EXPECT_EQ(bounded.toneStart, kLead + 1);  // slot 0 of the sine is 0
    EXPECT_EQ(bounded.checkedUntil, kLead + 50000);
    // A fault past `to` is not judged.
    auto damaged = rec;
    damaged[kLead + 50000] += 1;
    EXPECT_TRUE(CheckTone(damaged, request).ok);
    request.to = SIZE_MAX;
    EXPECT_FALSE(CheckTone(damaged, request).ok);
    request.from = rec.size();
    const ToneCheckResult past = CheckTone(rec, request);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.failure.find("holds nothing"), std::string::npos) << past.failure;
    request.from = 0;
    request.to = kLead;
    const ToneCheckResult silent = CheckTone(rec, request);
    EXPECT_FALSE(silent.ok);
    EXPECT_NE(silent.failure.find("no tone"), std::string::npos) << silent.failure;
}

// Silences of the output path inside the tone, cut out with allowBreaks:
// each one is a break, and more of them than allowed fail.
TEST(ToneCheck, SilencesOfTheOutputAreCountedAgainstTheAllowance) {
    auto rec = SteadyRecording(Tone(1000, 50));
    const std::size_t at[] = {kLead + 20001, kLead + 50001, kLead + 90001};
    for (auto it = std::rbegin(at); it != std::rend(at); ++it) {
        rec.insert(rec.begin() + static_cast<std::ptrdiff_t>(*it), 30, std::int16_t{0});
    }
    std::size_t shift = 0;  // each silence moves the ones after it
    ToneCheckRequest request = Expect(Tone(1000, 50));
    for (const auto &[allowed, ok] : {std::pair{2u, false}, {3u, true}}) {
        request.allowBreaks = allowed;
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_EQ(result.ok, ok) << allowed << "\n" << DescribeToneCheck(result);
        ASSERT_EQ(result.breaks.size(), 3u) << allowed << "\n" << DescribeToneCheck(result);
        shift = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(result.breaks[i].position, at[i] + shift) << i;
            EXPECT_EQ(result.breaks[i].kind, BreakKind::Silence) << i;
            EXPECT_EQ(result.breaks[i].size, 30u) << i;
            shift += 30;
        }
        if (!ok) {
            EXPECT_NE(result.failure.find("3 silences of the output"), std::string::npos)
                << result.failure;
        } else {
            EXPECT_EQ(result.segments.size(), 4u);
        }
    }
}

// A change that fails is told apart by where the recording leaves the runs:
// the old tone breaking before it, the new tone breaking after a right
// change, or a change that does not continue the slot cursor.
TEST(ToneCheck, FailedChangeSaysWhichRunBroke) {
    std::size_t changeAt = 0;
    const auto good = ChangeRecording(&changeAt);
    struct Case {
        const char *name;
        std::size_t dropAt;  // a sample dropped there
        const char *says;
        bool checkedToTheBreak;  // checked_until is the dropped sample
    };
    const Case cases[] = {
        {"before the change", changeAt - 30001, "the tone (1000 Hz, 50 %, sine) breaks at sample",
         true},
        {"after the change", changeAt + 30001, "continues the cursor, but the new tone breaks",
         true},
        {"at the change", changeAt + 1, "does not continue the slot cursor", false},
    };
    for (const Case &c : cases) {
        auto rec = good;
        rec.erase(rec.begin() + static_cast<std::ptrdiff_t>(c.dropAt));
        ToneCheckRequest request = Expect(Tone(1000, 50));
        request.changeTo = Tone(1100, 50);
        const ToneCheckResult result = CheckTone(rec, request);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.failure.find(c.says), std::string::npos)
            << c.name << ": " << result.failure;
        EXPECT_FALSE(result.mismatches.empty()) << c.name;
        if (c.checkedToTheBreak) {
            EXPECT_EQ(result.checkedUntil, c.dropAt) << c.name;
            EXPECT_NE(result.failure.find("1 sample missing"), std::string::npos)
                << c.name << ": " << result.failure;
        }
    }
}

// The Windows suites' judge: every break followed to the end and told by
// what the recording holds there, one case a kind.
TEST(TellToneBreaks, TellsEachBreakAsTheSoundPathsOrTheTones) {
    struct Case {
        const char *name;
        void (*apply)(std::vector<std::int16_t> &rec);
        const char *says;  // a line of the output
    };
    constexpr std::size_t at = kLead + 30001;  // not a zero slot of the sine
    const Case cases[] = {
        {"dropout, the tone goes on at the slot due",
         [](auto &rec) { InsertDropout(rec, at, 3584, 0); }, "dropout=35001,3584,due\n"},
        {"dropout, 10 samples lost", [](auto &rec) { InsertDropout(rec, at, 3584, 10); },
         "dropout=35001,3584,lost\n"},
        {"a sample lost 0.1 s after a dropout: a re-sync",
         [](auto &rec) {
             rec.erase(rec.begin() + at + 4410);
             InsertDropout(rec, at, 2000, 0);
         },
         "resync=41411,lost,1,4410\n"},
        {"a sample lost 0.1 s before a dropout: a re-sync",
         [](auto &rec) {
             InsertDropout(rec, at + 4410, 2000, 0);
             rec.erase(rec.begin() + at);
         },
         "resync=35001,lost,1,-4409\n"},
        {"a sample lost 1 s after a dropout: the tone's",
         [](auto &rec) {
             rec.erase(rec.begin() + at + 44100);
             InsertDropout(rec, at, 2000, 0);
         },
         "tone_break=81101,lost,1\n"},
        {"a wrong value", [](auto &rec) { rec[at] += 1; }, "tone_break=35001,unknown,0\n"},
        {"silence longer than the output drops",
         [](auto &rec) { InsertDropout(rec, at, 20000, 0); }, "tone_break=35001,silence,20000\n"},
    };
    const auto good = SteadyRecording(Tone(1000, 50));
    EXPECT_EQ(TellToneBreaks(good, kLead, good.size(), Tone(1000, 50)),
              "tone_start=5001\nchecked_until=" + std::to_string(good.size()) +
                  "\ntone_breaks=0\ndropouts=0\nresyncs=0\n");
    for (const Case &c : cases) {
        auto rec = good;
        c.apply(rec);
        const std::string told = TellToneBreaks(rec, kLead, rec.size(), Tone(1000, 50));
        EXPECT_NE(told.find(c.says), std::string::npos) << c.name << "\n" << told;
        EXPECT_NE(told.find("checked_until=" + std::to_string(rec.size()) + "\n"),
                  std::string::npos)
            << c.name << "\n"
            << told;
    }
    const std::vector<std::int16_t> silent(100000, 0);
    EXPECT_EQ(TellToneBreaks(silent, 0, silent.size(), Tone(1000, 50)).rfind("tone_start=\n", 0),
              0u);
}

}  // namespace

// The silence scanner on small recordings: 1 is sound, 0 silence.
TEST(SilenceRuns, FindsRunsOfAtLeastTheMinimumCutAtTheRange) {
    struct Case {
        const char *name;
        std::vector<std::int16_t> recording;
        std::size_t from, to, minRun;
        std::vector<SilenceRun> expected;
    };
    const std::vector<Case> cases = {
        {"no silence", {1, 1, 1, 1}, 0, SIZE_MAX, 2, {}},
        {"a run one short of the minimum", {1, 0, 0, 1, 1}, 0, SIZE_MAX, 3, {}},
        {"a run of exactly the minimum", {1, 0, 0, 0, 1}, 0, SIZE_MAX, 3, {{1, 3}}},
        {"single zero crossings are not gaps", {1, 0, 1, 0, 1, 0, 1}, 0, SIZE_MAX, 2, {}},
        {"two runs in order", {0, 0, 1, 1, 0, 0, 0, 1}, 0, SIZE_MAX, 2, {{0, 2}, {4, 3}}},
        {"a run that lasts to the end", {1, 1, 0, 0, 0}, 0, SIZE_MAX, 2, {{2, 3}}},
        {"cut where the range starts", {0, 0, 0, 0, 1}, 2, SIZE_MAX, 2, {{2, 2}}},
        {"cut where the range ends", {1, 0, 0, 0, 0}, 0, 3, 2, {{1, 2}}},
        {"a range past the recording's end", {1, 0, 0}, 0, 100, 2, {{1, 2}}},
        {"a range that starts past the end", {0, 0}, 5, 10, 1, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FindSilenceRuns(c.recording, c.from, c.to, c.minRun), c.expected) << c.name;
    }
}
