// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Prefill and refill of the looping buffer. The phase carries over through
// shapeCursor: across the halves, the loop point and rebuilds of the table.
#include "engine/loop_buffer.h"

#include "engine/period_table.h"

LoopTarget loopTarget;
std::uint32_t writeCursor = 0;
std::uint32_t shapeCursor = 0;
std::uint16_t statusCountdown = kStatusTicks;

namespace {

// Copies slots from shapeCursor to writeCursor, one sample at a time, until
// `stop` says the fill is done. The period length is read anew for every
// sample, since a rebuild may change it meanwhile. The cursors live in locals
// during the loop and are stored back once.
template <typename Stop>
void Fill(std::int16_t *samples, Stop stop) {
    std::uint32_t write = writeCursor;
    std::uint32_t slot = shapeCursor;
    do {
        const std::int16_t value = PeriodSlot(slot);
        std::atomic_ref<std::int16_t>(samples[write]).store(value, std::memory_order_relaxed);
        ++write;
        ++slot;
        if (slot >= PeriodLength() || slot >= kPeriodSlots) {
            slot = 0;
        }
    } while (!stop(write));
    writeCursor = write;
    shapeCursor = slot;
}

}  // namespace

void PrefillLoopBuffer() {
    std::int16_t *samples = loopTarget.samples;
    if (samples == nullptr) {
        return;
    }
    writeCursor = 0;
    Fill(samples, [](std::uint32_t write) { return write > kHalfSamples; });
}

void RefillTick(std::uint32_t firedTimerId) {
    const std::atomic<std::uint32_t> *ownId = loopTarget.timerId;
    if (ownId == nullptr || firedTimerId != ownId->load(std::memory_order_relaxed)) {
        return;
    }
    std::int16_t *samples = loopTarget.samples;
    if (samples == nullptr) {
        return;
    }
    Fill(samples,
         [](std::uint32_t write) { return write >= kLoopSamples || write == kHalfSamples; });
    if (writeCursor >= kLoopSamples) {
        writeCursor = 0;
    }
    --statusCountdown;
    if (statusCountdown == 0 && loopTarget.setStatusText != nullptr) {
        loopTarget.setStatusText(loopTarget.productName != nullptr ? loopTarget.productName : "");
    }
}
