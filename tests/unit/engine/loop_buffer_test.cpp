// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Prefill and refill of the looping buffer: which indices each fill writes,
// how the cursors move, the phase carried across halves, loop passes and
// rebuilds, foreign timer ids, and the countdown to the device-name status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/engine/engine_fixture.h"

namespace {

constexpr std::int16_t kUntouched = 0x5A5A;

std::vector<std::string> statusTexts;
void RecordStatus(const char *text) {
    statusTexts.emplace_back(text);
}

class LoopBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngine();
        statusTexts.clear();
        buffer.assign(kLoopSamples, kUntouched);
        timerId.store(7);
        loopTarget.samples = buffer.data();
        loopTarget.timerId = &timerId;
        loopTarget.productName = "Null Output";
        loopTarget.setStatusText = RecordStatus;
    }
    // Plays the buffer from index 0 as the device would, pass after pass,
    // running a tick every half second starting 300 ms into playback.
    std::vector<std::int16_t> PlayWithTicks(std::uint32_t halves) {
        std::vector<std::int16_t> heard;
        std::uint32_t position = 0;
        for (std::uint32_t h = 0; h < halves; ++h) {
            for (std::uint32_t k = 0; k < kHalfSamples; ++k) {
                if (k == 13230) {
                    RefillTick(7);
                }
                heard.push_back(buffer[position]);
                position = (position + 1) % kLoopSamples;
            }
        }
        return heard;
    }

    std::vector<std::int16_t> buffer;
    std::atomic<std::uint32_t> timerId{0};
};

TEST_F(LoopBufferTest, PrefillWritesFirstHalfAndOneMore) {
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    EXPECT_EQ(writeCursor, 22051u);
    EXPECT_EQ(shapeCursor, 22051u % 44u);
    EXPECT_EQ(shapeCursor, 7u);
    for (std::uint32_t i = 0; i <= 22050; ++i) {
        ASSERT_EQ(buffer[i], PeriodSlot(i % 44)) << i;
    }
    for (std::uint32_t i = 22051; i < kLoopSamples; ++i) {
        ASSERT_EQ(buffer[i], kUntouched) << i;
    }
}

TEST_F(LoopBufferTest, TicksAlternateHalvesAfterThePrefill) {
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    struct Step {
        std::uint32_t first, last, cursorAfter;
    };
    const Step steps[] = {{22051, 44099, 0},
                          {0, 22049, 22050},
                          {22050, 44099, 0},
                          {0, 22049, 22050},
                          {22050, 44099, 0}};
    for (const Step &s : steps) {
        buffer.assign(kLoopSamples, kUntouched);
        loopTarget.samples = buffer.data();
        RefillTick(7);
        EXPECT_EQ(writeCursor, s.cursorAfter);
        for (std::uint32_t i = 0; i < kLoopSamples; ++i) {
            const bool written = i >= s.first && i <= s.last;
            ASSERT_EQ(buffer[i] != kUntouched, written) << "index " << i << " first " << s.first;
        }
    }
}

class PhaseTest : public LoopBufferTest, public ::testing::WithParamInterface<int> {};

TEST_P(PhaseTest, PhaseRunsOnAcrossHalvesAndLoopPasses) {
    // The n-th sample the device plays is slot n mod period, pass after pass,
    // whether or not the period divides a half.
    const int frequency = GetParam();
    BuildPeriodTable(frequency, 70);
    const std::uint32_t n = PeriodLength();
    PrefillLoopBuffer();
    const std::vector<std::int16_t> heard = PlayWithTicks(7);
    for (std::uint32_t k = 0; k < heard.size(); ++k) {
        ASSERT_EQ(heard[k], PeriodSlot(k % n)) << frequency << " Hz, sample " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(LoopBuffer, PhaseTest, ::testing::Values(1000, 22050, 441, 1, 3));

TEST_F(LoopBufferTest, ContentMovesByTwelveSlotsPerPassAt44) {
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    RefillTick(7);  // 22051..44099
    RefillTick(7);  // 0..22049: the second pass
    EXPECT_EQ(buffer[0], PeriodSlot(12));
    EXPECT_EQ(buffer[1], PeriodSlot(13));
}

TEST_F(LoopBufferTest, PeriodOfTwoAlternatesAcrossBordersAndLoopPoint) {
    waveShape = Ramp;
    BuildPeriodTable(22050, 100);  // -16384, -8192
    PrefillLoopBuffer();
    EXPECT_EQ(shapeCursor, 1u);
    for (int tick = 0; tick < 4; ++tick) {
        RefillTick(7);
        for (std::uint32_t i = 0; i < kLoopSamples; ++i) {
            ASSERT_EQ(buffer[i], i % 2 == 0 ? -16384 : -8192) << "tick " << tick << " index " << i;
        }
    }
}

TEST_F(LoopBufferTest, CursorsStayEqualAtOneHertz) {
    BuildPeriodTable(1, 100);
    PrefillLoopBuffer();
    EXPECT_EQ(writeCursor, shapeCursor);
    for (int tick = 0; tick < 5; ++tick) {
        RefillTick(7);
        EXPECT_EQ(writeCursor, shapeCursor) << tick;
    }
}

struct RebuildCase {
    int before, after;
    std::uint32_t cursor;
    std::vector<std::uint32_t> expectedSlots;  // slots the tick copies first
};

void PrintTo(const RebuildCase &c, std::ostream *out) {
    *out << c.before << " Hz to " << c.after << " Hz at slot " << c.cursor;
}

class RebuildTest : public LoopBufferTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(RebuildTest, RebuildKeepsTheSlotIndex) {
    const RebuildCase &c = GetParam();
    BuildPeriodTable(c.before, 50);
    std::vector<std::int16_t> oldTable = TableSnapshot();
    writeCursor = 22050;
    shapeCursor = c.cursor;
    BuildPeriodTable(c.after, 90);
    std::vector<std::int16_t> newTable = TableSnapshot();
    RefillTick(7);
    for (std::size_t k = 0; k < c.expectedSlots.size(); ++k) {
        EXPECT_EQ(buffer[22050 + k], newTable[c.expectedSlots[k]])
            << c.before << "->" << c.after << " sample " << k;
    }
    if (c.before == 100) {
        EXPECT_EQ(buffer[22050], oldTable[300]);  // the stale slot of the longer period
    }
}

INSTANTIATE_TEST_SUITE_P(
    LoopBuffer, RebuildTest,
    ::testing::Values(
        // Shorter: slot 300 still holds its 100 Hz value, then the new period from 0.
        RebuildCase{100, 1000, 300, {300, 0, 1, 2, 3}},
        // Longer: slots 30, 31, ... of the new table.
        RebuildCase{1000, 100, 30, {30, 31, 32, 33}},
        // Same length (amplitude change): same index, new values.
        RebuildCase{1000, 1000, 17, {17, 18, 19}}),
    [](const auto &info) {
        return "From" + std::to_string(info.param.before) + "To" + std::to_string(info.param.after);
    });

TEST_F(LoopBufferTest, ForeignTimerIdChangesNothing) {
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    const std::vector<std::int16_t> before = buffer;
    for (std::uint32_t id : {0u, 6u, 8u, 0xFFFFFFFFu}) {
        RefillTick(id);
        EXPECT_EQ(writeCursor, 22051u);
        EXPECT_EQ(shapeCursor, 7u);
        EXPECT_EQ(statusCountdown, kStatusTicks);
        EXPECT_EQ(buffer, before);
    }
    // Foreign calls do not count towards the 70.
    for (int i = 0; i < 69; ++i) {
        RefillTick(7);
        RefillTick(99);
    }
    EXPECT_TRUE(statusTexts.empty());
    RefillTick(7);
    EXPECT_EQ(statusTexts, std::vector<std::string>{"Null Output"});
}

#if defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kCountdownTicks = 71;  // 2.9 G instrumented copies would take hours
#else
constexpr std::uint32_t kCountdownTicks = 131142;
#endif

TEST_F(LoopBufferTest, StatusShowsOnTick70ThenEvery65536) {
    BuildPeriodTable(22050, 50);
    PrefillLoopBuffer();
    std::vector<std::uint32_t> shownAt;
    for (std::uint32_t tick = 1; tick <= kCountdownTicks; ++tick) {
        const std::size_t before = statusTexts.size();
        RefillTick(7);
        if (statusTexts.size() != before) {
            shownAt.push_back(tick);
        }
        if (tick == 71) {
            EXPECT_EQ(statusCountdown, 65535);
        }
    }
    std::vector<std::uint32_t> expected = {70, 65606, 131142};
    while (expected.back() > kCountdownTicks) {
        expected.pop_back();
    }
    EXPECT_EQ(shownAt, expected);
    EXPECT_EQ(statusTexts.back(), "Null Output");
}

TEST_F(LoopBufferTest, NoStatusOperationMeansNothingShownButCountingGoesOn) {
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    loopTarget.setStatusText = nullptr;
    for (int i = 0; i < 70; ++i) {
        RefillTick(7);
    }
    EXPECT_EQ(statusCountdown, 0);
    loopTarget.setStatusText = RecordStatus;
    RefillTick(7);
    EXPECT_EQ(statusCountdown, 65535);
    EXPECT_TRUE(statusTexts.empty());
}

TEST_F(LoopBufferTest, EmptyProductNameGivesEmptyStatus) {
    loopTarget.productName = "";
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    for (int i = 0; i < 70; ++i) {
        RefillTick(7);
    }
    EXPECT_EQ(statusTexts, std::vector<std::string>{""});
}

}  // namespace
