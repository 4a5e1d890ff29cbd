// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// One thread rebuilds the period table while another runs refills, as the
// dialog and the timer do. Run under ThreadSanitizer it proves the shared
// values are only ever touched atomically; here it also checks that whatever
// mix a refill copies, every sample is one some table really held.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/unit/engine/engine_fixture.h"

namespace {

TEST(RefillConcurrencyTest, RebuildsDuringRefillsCopyOnlyRealSamples) {
    ResetEngine();
    std::vector<std::int16_t> buffer(kLoopSamples, 0);
    std::atomic<std::uint32_t> timerId{3};
    loopTarget.samples = buffer.data();
    loopTarget.timerId = &timerId;
    loopTarget.productName = "device";

    // The square's only values are -P and P: a mixed copy can still only
    // contain values of the tables that were built. The 1 Hz build first
    // writes every slot, so that no slot still holds the table's initial 0
    // when a refill takes up a longer period before its build is complete.
    waveShape = Square;
    BuildPeriodTable(1, 50);
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();

    std::atomic<bool> done{false};
    std::thread timer([&] {
        for (int tick = 0; tick < 400; ++tick) {
            RefillTick(3);
            for (std::uint32_t i = 0; i < kLoopSamples; i += 97) {
                (void)LoadSample(buffer.data(), i);
            }
        }
        done.store(true);
    });
    const int frequencies[] = {1, 1000, 22050, 100, 7, 440};
    const int amplitudes[] = {50, 100};
    int k = 0;
    while (!done.load()) {
        BuildPeriodTable(frequencies[k % 6], amplitudes[k % 2]);
        ++k;
    }
    timer.join();

    const std::set<int> allowed = {-8192, 8192, -16384, 16384};
    for (std::uint32_t i = 0; i < kLoopSamples; ++i) {
        ASSERT_TRUE(allowed.count(LoadSample(buffer.data(), i))) << i;
    }
    EXPECT_LT(shapeCursor, kPeriodSlots);
    EXPECT_TRUE(writeCursor == 0 || writeCursor == kHalfSamples);
}

}  // namespace
