// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Checks a recording of what the program played against the engine's own
// period tables: the tone sample for sample from one slot offset on, a change
// to another table that continues the engine's slot cursor, and the silence
// after the tone stops. Used by the tone_check tool and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/period_table.h"

struct ToneSetting {
    std::int32_t frequency = kStartFrequencyHz;
    std::int32_t amplitude = kStartAmplitudePercent;
    WaveShape shape = Sine;
};

// "1000,50,sine" (shapes: sine, square, ramp). False on anything else.
bool ParseToneSetting(std::string_view text, ToneSetting &setting);

// One period of the setting, as BuildPeriodTable computes it.
std::vector<std::int16_t> PeriodFor(const ToneSetting &setting);

struct ToneCheckRequest {
    std::size_t from = 0;                 // first recording position looked at
    std::size_t to = SIZE_MAX;            // one past the last
    ToneSetting expect;                   // the table heard first
    std::optional<ToneSetting> changeTo;  // the table heard after the change
    // The change must be heard from a position in [changeFrom, changeUntil];
    // dropouts inside that span move its end by their length.
    std::size_t changeFrom = 0;
    std::size_t changeUntil = SIZE_MAX;
    bool thenSilence = false;  // the tone ends and only zeros follow
    // How many dropouts (runs of silence inside the tone, where the output
    // ran dry) are reported instead of failing the check. The tone must go
    // on with the same table after each; its phase may jump there.
    std::size_t allowDropouts = 0;
    // How many breaks of the output path of every kind (see BreakKind) are
    // reported instead of failing the check. The tone must go on with the
    // same table after each, checked again from where it goes on. A break
    // close to a due change hides it: the result then says so (`hidden`)
    // instead of judging the change.
    std::size_t allowBreaks = 0;
};

// How the recording leaves the run of slots that the refill wrote, in ways
// that a sound path dropping or delaying samples produces.
enum class BreakKind {
    Silence,      // zeros, after which the tone goes on at the slot that was due
    LostSamples,  // the tone goes on further on in its period (after zeros or not)
    SlotJump,     // the tone goes on at an earlier slot: samples repeated, phase restarted
    StaleSlot,    // a change whose cursor lay beyond the new period: one old slot first
};

// "silence", "lost", "jump", "stale": the words of the key=value output.
const char *BreakKindName(BreakKind kind);

struct ToneBreak {
    std::size_t position;  // first sample that leaves the run
    BreakKind kind;
    // Silence: zero samples; LostSamples: samples missing; SlotJump: samples
    // played again; StaleSlot: 1.
    std::size_t size;
    std::size_t resume;  // where the tone goes on (after any zeros)
};

// A stretch of the recording that holds one table slot after slot.
struct ToneSegment {
    std::size_t from;
    std::size_t to;  // one past the last sample
    ToneSetting setting;
};

struct ToneMismatch {
    std::size_t position;
    int expected;
    int heard;
};

struct ToneCheckResult {
    bool ok = false;
    std::string failure;                   // empty when ok
    std::vector<ToneMismatch> mismatches;  // the first few, when they explain it
    std::size_t toneStart = 0;             // first non-silent sample from `from`
    std::uint32_t startSlot = 0;           // the old table's slot heard there
    std::size_t checkedUntil = 0;          // one past the last sample checked
    // With a change: the first sample that the refill copied from the new
    // table, the first sample that differs from the old table's run, and how
    // many samples between those two are a mix of old and new slots.
    std::optional<std::size_t> changeAt;
    std::size_t firstDifference = 0;
    std::size_t mixedSamples = 0;
    std::optional<std::size_t> silenceFrom;                     // first sample of the final silence
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;  // position, length
    bool changeMissing = false;  // the first table plays on where a change was due
    // Every break found, in order: the dropouts above as Silence, and with
    // allowBreaks the breaks followed across.
    std::vector<ToneBreak> breaks;
    std::vector<ToneSegment> segments;  // the stretches checked, in order
    bool hidden = false;                // a break hides the change: no verdict on it
};

ToneCheckResult CheckTone(std::span<const std::int16_t> recording, const ToneCheckRequest &request);

// First non-zero sample at or after `from`.
std::optional<std::size_t> FirstSound(std::span<const std::int16_t> recording, std::size_t from);

// A run of consecutive zero samples. The program's tones cross zero for a
// sample or two at a time, so a run of some tens of zeros is a gap in the
// sound, whatever the tone.
struct SilenceRun {
    std::size_t from = 0;
    std::size_t length = 0;
    bool operator==(const SilenceRun &) const = default;
};

// The runs of at least `minRun` zeros among the samples [from, to) (`to` past
// the end: to the end), in order. A run is cut at both ends of the range.
std::vector<SilenceRun> FindSilenceRuns(std::span<const std::int16_t> recording, std::size_t from,
                                        std::size_t to, std::size_t minRun);

// The tone of `expect` in [from, to), judged with every break followed to the
// end and each one told as the sound path's or the program's by what the
// recording holds there (the Windows suites' judge; sys_judge_tone in
// tests/harness/lib.sh says how each is told): key=value lines tone_start
// (empty when no tone), checked_until, tone_breaks and tone_break=POS,KIND,SIZE,
// dropouts and dropout=POS,LENGTH,WHERE, resyncs and
// resync=POS,KIND,SIZE,DISTANCE.
std::string TellToneBreaks(std::span<const std::int16_t> recording, std::size_t from,
                           std::size_t to, const ToneSetting &expect);

// The result as key=value lines, then OK, HIDDEN or FAIL with the reason and
// the first mismatches (expected vs heard). The keys: tone_start, start_slot,
// checked_until, change_at, first_difference, mixed_samples, dropouts and
// dropout=POS,LENGTH, breaks and break=POS,KIND,SIZE, segments and
// segment=FROM,TO,F,A,SHAPE, silence_from, verdict=ok|fail|hidden.
std::string DescribeToneCheck(const ToneCheckResult &result);
