// Prefill and refill of the looping buffer. The phase carries over through
// shapeCursor: across the halves, the loop point and rebuilds of the table.
#include "engine/loop_buffer.h"

#include "engine/period_table.h"

LoopTarget loopTarget;
std::uint32_t writeCursor = 0;
std::uint32_t shapeCursor = 0;
std::uint16_t statusCountdown = kStatusTicks;

namespace {

// Copies one slot to writeCursor and advances both cursors; the period length
// is read anew for every sample, since a rebuild may change it meanwhile.
void CopyOneSample(std::int16_t *samples) {
    const std::int16_t value = PeriodSlot(shapeCursor);
    std::atomic_ref<std::int16_t>(samples[writeCursor]).store(value, std::memory_order_relaxed);
    ++writeCursor;
    ++shapeCursor;
    if (shapeCursor >= PeriodLength() || shapeCursor >= kPeriodSlots) {
        shapeCursor = 0;
    }
}

}  // namespace

void PrefillLoopBuffer() {
    std::int16_t *samples = loopTarget.samples;
    if (samples == nullptr) {
        return;
    }
    writeCursor = 0;
    do {
        CopyOneSample(samples);
    } while (writeCursor <= kHalfSamples);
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
    for (;;) {
        CopyOneSample(samples);
        if (writeCursor >= kLoopSamples) {
            writeCursor = 0;
            break;
        }
        if (writeCursor == kHalfSamples) {
            break;
        }
    }
    --statusCountdown;
    if (statusCountdown == 0 && loopTarget.setStatusText != nullptr) {
        loopTarget.setStatusText(loopTarget.productName != nullptr ? loopTarget.productName : "");
    }
}
