// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Puts the engine's module state back to its program-start values, so every
// test starts from a fresh engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/loop_buffer.h"
#include "engine/period_table.h"

inline void ResetEngine() {
    for (auto &slot : periodTable.slots) {
        slot.store(0, std::memory_order_relaxed);
    }
    periodTable.periodLength.store(0);
    waveShape = Sine;
    writeCursor = 0;
    shapeCursor = 0;
    statusCountdown = kStatusTicks;
    loopTarget = LoopTarget{};
}

inline std::vector<std::int16_t> TableSnapshot() {
    std::vector<std::int16_t> out(kPeriodSlots);
    for (std::uint32_t i = 0; i < kPeriodSlots; ++i) {
        out[i] = PeriodSlot(i);
    }
    return out;
}
