// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Period lengths, peaks and example samples of the three waveform shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/unit/engine/engine_fixture.h"

namespace {

class PeriodTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngine(); }
};

TEST_F(PeriodTableTest, PeriodLengthIsReciprocalTimesRateTruncated) {
    struct Case {
        int frequency;
        std::uint32_t length;
    };
    const Case cases[] = {
        {1, 44100}, {2, 22050}, {3, 14700}, {49, 899},  {98, 449},  {196, 224},
        {440, 100}, {735, 59},  {1000, 44}, {1470, 29}, {2940, 14}, {8821, 4},
        {11025, 4}, {11026, 3}, {14700, 3}, {14701, 2}, {22050, 2}, {100, 441},
    };
    for (const Case &c : cases) {
        BuildPeriodTable(c.frequency, 50);
        EXPECT_EQ(PeriodLength(), c.length) << c.frequency << " Hz";
    }
}

TEST_F(PeriodTableTest, PeakIsTruncatedAmplitudeTimesScale) {
    const std::pair<int, int> cases[] = {{0, 0},     {1, 163},    {25, 4096},
                                         {50, 8192}, {99, 16220}, {100, 16384}};
    for (auto [amplitude, peak] : cases) {
        EXPECT_EQ(PeakForAmplitude(amplitude), peak) << amplitude << " %";
        waveShape = Square;
        BuildPeriodTable(1000, amplitude);
        EXPECT_EQ(PeriodSlot(0), -peak);
        EXPECT_EQ(PeriodSlot(43), peak);
    }
}

struct SlotCase {
    WaveShape shape;
    int frequency;
    int amplitude;
    std::vector<std::pair<std::uint32_t, std::int16_t>> slots;
};

TEST_F(PeriodTableTest, ExampleSlotsOfEachShape) {
    const SlotCase cases[] = {
        {Sine,
         1000,
         50,
         {{0, 0}, {1, 1165}, {2, 2307}, {3, 3403}, {11, 8191}, {22, 0}, {33, -8191}, {43, -1165}}},
        {Sine, 11025, 100, {{0, 0}, {1, 16383}, {2, 0}, {3, -16383}}},
        {Sine, 14700, 100, {{0, 0}, {1, 14188}, {2, -14188}}},
        {Sine, 22050, 100, {{0, 0}, {1, 0}}},
        {Sine, 22050, 37, {{0, 0}, {1, 0}}},
        {Square, 14700, 100, {{0, -16384}, {1, -16384}, {2, 16384}}},
        {Square, 22050, 50, {{0, -8192}, {1, -8192}}},
        {Ramp, 1000, 50, {{0, -8192}, {1, -8005}, {2, -7819}, {42, -372}, {43, -186}}},
        {Ramp, 440, 100, {{0, -16384}, {1, -16220}, {2, -16056}, {3, -15892}, {99, -163}}},
        {Ramp, 22050, 100, {{0, -16384}, {1, -8192}}},
        {Ramp, 1, 100, {{0, -16384}, {44097, -1}, {44098, 0}, {44099, 0}}},
    };
    for (const SlotCase &c : cases) {
        ResetEngine();
        waveShape = c.shape;
        BuildPeriodTable(c.frequency, c.amplitude);
        for (auto [index, value] : c.slots) {
            EXPECT_EQ(PeriodSlot(index), value) << "shape " << c.shape << ", " << c.frequency
                                                << " Hz, " << c.amplitude << " %, slot " << index;
        }
    }
}

TEST_F(PeriodTableTest, QuarterPeriodSineFallsOneShortOnlyAtWholeNumberScales) {
    // 1000 Hz has 44 slots: quarter at 11, three quarters at 33.
    for (int amplitude = 1; amplitude <= 100; ++amplitude) {
        BuildPeriodTable(1000, amplitude);
        const int peak = PeakForAmplitude(amplitude);
        const bool wholeScale = amplitude % 25 == 0;
        EXPECT_EQ(PeriodSlot(11), wholeScale ? peak - 1 : peak) << amplitude;
        EXPECT_EQ(PeriodSlot(33), wholeScale ? 1 - peak : -peak) << amplitude;
    }
}

TEST_F(PeriodTableTest, SquareSplitsLowAndHighHalves) {
    struct Case {
        int frequency;
        int low;
        int high;
    };
    const Case cases[] = {{1000, 23, 21}, {49, 450, 449}, {14700, 2, 1}, {22050, 2, 0}};
    waveShape = Square;
    for (const Case &c : cases) {
        BuildPeriodTable(c.frequency, 100);
        int low = 0, high = 0;
        for (std::uint32_t i = 0; i < PeriodLength(); ++i) {
            (PeriodSlot(i) == -16384 ? low : high) += 1;
            if (i > 0) {
                EXPECT_GE(PeriodSlot(i), PeriodSlot(i - 1));
            }
        }
        EXPECT_EQ(low, c.low) << c.frequency;
        EXPECT_EQ(high, c.high) << c.frequency;
    }
}

TEST_F(PeriodTableTest, AmplitudeZeroIsSilentForEveryShape) {
    for (WaveShape shape : {Sine, Square, Ramp}) {
        ResetEngine();
        waveShape = Ramp;
        BuildPeriodTable(100, 100);  // leave loud samples behind first
        waveShape = shape;
        BuildPeriodTable(100, 0);
        for (std::uint32_t i = 0; i < PeriodLength(); ++i) {
            ASSERT_EQ(PeriodSlot(i), 0) << "shape " << shape << " slot " << i;
        }
    }
}

TEST_F(PeriodTableTest, ShorterPeriodLeavesLaterSlotsOfTheLongerOne) {
    BuildPeriodTable(1, 100);
    const std::vector<std::int16_t> before = TableSnapshot();
    BuildPeriodTable(1000, 50);
    const std::vector<std::int16_t> after = TableSnapshot();
    EXPECT_EQ(PeriodLength(), 44u);
    EXPECT_EQ(after[1], 1165);  // new period
    for (std::uint32_t i = 44; i < kPeriodSlots; ++i) {
        ASSERT_EQ(after[i], before[i]) << i;
    }
}

TEST_F(PeriodTableTest, ShapeOrAmplitudeChangeRewritesOnlyThePeriod) {
    BuildPeriodTable(100, 80);   // 441 slots
    BuildPeriodTable(1000, 80);  // 44 slots; 44..440 keep the 100 Hz sine
    const std::vector<std::int16_t> before = TableSnapshot();
    waveShape = Ramp;
    BuildPeriodTable(1000, 30);
    const std::vector<std::int16_t> after = TableSnapshot();
    EXPECT_EQ(PeriodLength(), 44u);
    EXPECT_EQ(after[0], -PeakForAmplitude(30));
    for (std::uint32_t i = 44; i < kPeriodSlots; ++i) {
        ASSERT_EQ(after[i], before[i]) << i;
    }
    EXPECT_NE(after[100], 0);  // the untouched slots are the old sine, not zeros
}

TEST_F(PeriodTableTest, OutOfRangeArgumentsNeverWritePastTheTable) {
    const std::pair<int, int> cases[] = {{0, 50}, {-5, 50}, {30000, 50}, {1000, 150}, {1000, -1}};
    for (auto [frequency, amplitude] : cases) {
        BuildPeriodTable(frequency, amplitude);
        EXPECT_GE(PeriodLength(), 2u);
        EXPECT_LE(PeriodLength(), kPeriodSlots);
        for (std::uint32_t i = 0; i < PeriodLength(); ++i) {
            ASSERT_LE(std::abs(PeriodSlot(i)), 16384);
        }
    }
}

}  // namespace
