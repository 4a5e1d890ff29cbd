// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Every frequency, amplitude and shape the dialog can ask for keeps the table's
// invariants; the period is the integer quotient except for six frequencies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/unit/engine/engine_fixture.h"

namespace {

TEST(PeriodSweepTest, EveryInputKeepsTheTableInvariants) {
    ResetEngine();
    const std::set<int> oneShort = {49, 98, 196, 735, 1470, 2940};
    for (WaveShape shape : {Sine, Square, Ramp}) {
        waveShape = shape;
        for (int frequency = 1; frequency <= 22050; ++frequency) {
            for (int amplitude = 0; amplitude <= 100; ++amplitude) {
                BuildPeriodTable(frequency, amplitude);
                const std::uint32_t n = PeriodLength();
                const std::uint32_t quotient = 44100u / static_cast<std::uint32_t>(frequency);
                ASSERT_EQ(n, oneShort.count(frequency) ? quotient - 1 : quotient) << frequency;
                ASSERT_GE(n, 2u);
                ASSERT_LE(n, 44100u);
                const int peak = PeakForAmplitude(amplitude);
                ASSERT_EQ(peak, amplitude * 16384 / 100) << amplitude;
                std::int16_t previous = 0;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::int16_t s = PeriodSlot(i);
                    ASSERT_LE(std::abs(s), peak) << frequency << " Hz " << amplitude << " % " << i;
                    switch (shape) {
                    case Sine:
                        if (i == 0) {
                            ASSERT_EQ(s, 0);
                        }
                        break;
                    case Square:
                        ASSERT_EQ(s, 2 * i <= n ? -peak : peak);
                        break;
                    case Ramp:
                        if (i == 0) {
                            ASSERT_EQ(s, -peak);
                        } else {
                            ASSERT_GE(s, previous)
                                << frequency << " Hz " << amplitude << " % " << i;
                        }
                        ASSERT_LE(s, 0);
                        break;
                    }
                    previous = s;
                }
            }
        }
    }
}

}  // namespace
