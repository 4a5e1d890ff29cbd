// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Recording analysis against the engine's period tables. The model of what
// the device may play comes from the refill: one slot per sample, the slot
// cursor advancing by one and wrapping at the period length, carried across
// rebuilds of the table without rescaling.
#include "tests/harness/judge/tone_analysis.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::size_t kHalf = kHalfSamples;  // samples one refill writes
constexpr std::size_t kMaxMismatches = 8;
// Dropouts of the output path are short: shorter or longer runs of silence
// are faults of the tone. A refill that misses a half leaves far longer ones.
constexpr std::size_t kMinDropout = 64;
constexpr std::size_t kMaxDropout = kSampleRate / 4;  // 250 ms
constexpr double kSamplesPerMs = kSampleRate / 1000.0;
// How far before a change's window a break still keeps it from being judged:
// the click's time on the recording is an estimate.
constexpr std::size_t kChangeLead = kSampleRate / 20;  // 50 ms

bool ParseInt(std::string_view text, std::int32_t &value) {
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::string Ms(std::size_t position) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(position) / kSamplesPerMs);
    return text;
}

std::string Samples(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

std::string Setting(const ToneSetting &s) {
    static const char *const names[] = {"sine", "square", "ramp"};
    return std::to_string(s.frequency) + " Hz, " + std::to_string(s.amplitude) + " %, " +
           names[s.shape];
}

// Slot of a table at a cursor that may lie beyond its period: the stale
// slots of an earlier, longer period are not known to this analysis.
std::optional<int> SlotValue(const std::vector<std::int16_t> &table, std::size_t cursor) {
    if (cursor < table.size()) {
        return table[cursor];
    }
    return std::nullopt;
}

// Offset into `table` at which the recording from `start` matches longest;
// returns the offset and the length of that match (capped at `window`).
std::pair<std::size_t, std::size_t> AlignForward(std::span<const std::int16_t> rec,
                                                 std::size_t start, std::size_t end,
                                                 const std::vector<std::int16_t> &table) {
    const std::size_t n = table.size();
    const std::size_t window = std::min(end - start, 2 * n);
    std::size_t best = 0, bestLength = 0;
    for (std::size_t offset = 0; offset < n && bestLength < window; ++offset) {
        std::size_t k = 0;
        while (k < window && rec[start + k] == table[(offset + k) % n]) {
            ++k;
        }
        if (k > bestLength) {
            best = offset;
            bestLength = k;
        }
    }
    return {best, bestLength};
}

// Phase p such that the recording just before `end` holds table[(pos + p) % n],
// chosen for the longest match backwards; returns the phase and the first
// position of that match.
std::pair<std::size_t, std::size_t> AlignBackward(std::span<const std::int16_t> rec,
                                                  std::size_t begin, std::size_t end,
                                                  const std::vector<std::int16_t> &table) {
    const std::size_t n = table.size();
    const std::size_t window = std::min(end - begin, 2 * n);
    std::size_t best = 0, bestLength = 0;
    for (std::size_t phase = 0; phase < n && bestLength < window; ++phase) {
        std::size_t k = 0;
        while (k < window && rec[end - 1 - k] == table[(end - 1 - k + phase) % n]) {
            ++k;
        }
        if (k > bestLength) {
            best = phase;
            bestLength = k;
        }
    }
    std::size_t first = end - bestLength;
    while (first > begin && rec[first - 1] == table[(first - 1 + best) % n]) {
        --first;
    }
    return {best, first};
}

// A table played slot after slot: `slot` at position `from`, wrapping at the
// end of the period.
struct TableRun {
    const std::vector<std::int16_t> *table;
    std::size_t from;
    std::size_t slot;
    int At(std::size_t p) const { return (*table)[(slot + (p - from)) % table->size()]; }
};

// First position in [from, until) where the recording leaves the run.
std::size_t FirstBreak(std::span<const std::int16_t> rec, const TableRun &run, std::size_t from,
                       std::size_t until) {
    std::size_t p = from;
    while (p < until && rec[p] == run.At(p)) {
        ++p;
    }
    return p;
}

void AddMismatches(ToneCheckResult &result, std::span<const std::int16_t> rec, const TableRun &run,
                   std::size_t from, std::size_t end) {
    for (std::size_t p = from; p < end && result.mismatches.size() < kMaxMismatches; ++p) {
        if (rec[p] != run.At(p)) {
            result.mismatches.push_back({p, run.At(p), rec[p]});
        }
    }
}

// Longest run of zeros in a table played over and over; its length when the
// table is all zeros.
std::size_t LongestZeroRun(const std::vector<std::int16_t> &table) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < 2 * table.size(); ++i) {
        run = table[i % table.size()] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::min(longest, table.size());
}

// What the recording does at a break at `at` of a run: how many zeros
// follow, which slot was due there, and which slot of the period the tone
// goes on with (after the zeros when they are more than the table holds).
struct BreakReading {
    std::size_t n;      // the period
    std::size_t zeros;  // silence longer than the table holds, 0 when none
    std::size_t due;
    std::optional<std::size_t> slot;
};

BreakReading ReadBreak(std::span<const std::int16_t> rec, const TableRun &run, std::size_t at,
                       std::size_t end) {
    const std::size_t n = run.table->size();
    const std::size_t probe = std::max<std::size_t>(2 * n, 16);
    // The slot of the period that the recording plays from `from` on.
    const auto slotFrom = [&](std::size_t from) -> std::optional<std::size_t> {
        if (from + probe > end) {
            return std::nullopt;
        }
        for (std::size_t s = 0; s < n; ++s) {
            std::size_t k = 0;
            while (k < probe && rec[from + k] == (*run.table)[(s + k) % n]) {
                ++k;
            }
            if (k == probe) {
                return s;
            }
        }
        return std::nullopt;
    };
    BreakReading reading{n, 0, (run.slot + (at - run.from)) % n, std::nullopt};
    std::size_t zeros = 0;
    while (at + zeros < end && rec[at + zeros] == 0) {
        ++zeros;
    }
    if (zeros > LongestZeroRun(*run.table) && at + zeros < end) {
        reading.zeros = zeros;
        reading.slot = slotFrom(at + zeros);
        return reading;
    }
    reading.slot = slotFrom(at);
    return reading;
}

// The break that the sound path explains: silence no longer than a dropout,
// after which the tone goes on, or the tone going on at another slot.
std::optional<ToneBreak> ExplainedBreak(const BreakReading &r, std::size_t at) {
    if (!r.slot || (r.zeros == 0 && *r.slot == r.due) || r.zeros > kMaxDropout) {
        return std::nullopt;
    }
    const std::size_t resume = at + r.zeros;
    if (*r.slot == r.due) {
        return ToneBreak{at, BreakKind::Silence, r.zeros, resume};
    }
    const std::size_t ahead = (*r.slot + r.n - r.due) % r.n;
    if (ahead <= r.n - ahead) {
        return ToneBreak{at, BreakKind::LostSamples, ahead, resume};
    }
    return ToneBreak{at, BreakKind::SlotJump, r.n - ahead, resume};
}

// The break in words: silence longer than the table holds (the output ran
// dry), or the tone going on at another slot of its period than the one due
// (samples lost or repeated, or the phase restarted).
std::string DescribeBreak(const BreakReading &r) {
    // Said as the smaller of the two readings: samples lost or repeated.
    const auto jump = [&](std::size_t slot) {
        const std::size_t ahead = (slot + r.n - r.due) % r.n;
        const std::string where = "the tone goes on at slot " + std::to_string(slot) +
                                  " of its period where slot " + std::to_string(r.due) + " was due";
        if (ahead <= r.n - ahead) {
            return Samples(ahead) + " missing there (" + where + ")";
        }
        return Samples(r.n - ahead) + " too many there (" + where + ")";
    };
    if (r.zeros > 0) {
        const std::string silence =
            ": " + Samples(r.zeros) + " (" + Ms(r.zeros) + " ms) of silence";
        if (r.slot && *r.slot == r.due) {
            return silence + ", after which the tone goes on where it stopped (the output ran dry)";
        }
        if (r.slot) {
            return silence + ", after which " + jump(*r.slot);
        }
        return silence;
    }
    if (r.slot && *r.slot != r.due) {
        return ": " + jump(*r.slot);
    }
    return "";
}

std::string DescribeBreak(std::span<const std::int16_t> rec, const TableRun &run, std::size_t at,
                          std::size_t end) {
    return DescribeBreak(ReadBreak(rec, run, at, end));
}

// Slot cursor states of the refill while one tick overlaps a rebuild: the
// cursor, and whether the tick has taken up the new period length yet.
struct CursorState {
    std::size_t cursor;
    bool newLength;
    bool operator==(const CursorState &) const = default;
};

}  // namespace

const char *BreakKindName(BreakKind kind) {
    switch (kind) {
    case BreakKind::Silence:
        return "silence";
    case BreakKind::LostSamples:
        return "lost";
    case BreakKind::SlotJump:
        return "jump";
    case BreakKind::StaleSlot:
        return "stale";
    }
    return "?";
}

bool ParseToneSetting(std::string_view text, ToneSetting &setting) {
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    ToneSetting parsed;
    if (!ParseInt(text.substr(0, first), parsed.frequency) ||
        !ParseInt(text.substr(first + 1, second - first - 1), parsed.amplitude)) {
        return false;
    }
    const std::string_view shape = text.substr(second + 1);
    if (shape == "sine") {
        parsed.shape = Sine;
    } else if (shape == "square") {
        parsed.shape = Square;
    } else if (shape == "ramp") {
        parsed.shape = Ramp;
    } else {
        return false;
    }
    if (parsed.frequency < kMinFrequencyHz || parsed.frequency > kMaxFrequencyHz ||
        parsed.amplitude < kMinAmplitudePercent || parsed.amplitude > kMaxAmplitudePercent) {
        return false;
    }
    setting = parsed;
    return true;
}

std::vector<std::int16_t> PeriodFor(const ToneSetting &setting) {
    const WaveShape saved = waveShape;
    waveShape = setting.shape;
    BuildPeriodTable(setting.frequency, setting.amplitude);
    waveShape = saved;
    std::vector<std::int16_t> table(PeriodLength());
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        table[i] = PeriodSlot(i);
    }
    return table;
}

std::optional<std::size_t> FirstSound(std::span<const std::int16_t> recording, std::size_t from) {
    for (std::size_t p = from; p < recording.size(); ++p) {
        if (recording[p] != 0) {
            return p;
        }
    }
    return std::nullopt;
}

std::vector<SilenceRun> FindSilenceRuns(std::span<const std::int16_t> recording, std::size_t from,
                                        std::size_t to, std::size_t minRun) {
    std::vector<SilenceRun> runs;
    const std::size_t end = std::min(to, recording.size());
    std::size_t zeros = 0;
    const auto endRun = [&](std::size_t at) {
        if (zeros >= minRun && zeros > 0) {
            runs.push_back(SilenceRun{at - zeros, zeros});
        }
        zeros = 0;
    };
    for (std::size_t p = from; p < end; ++p) {
        if (recording[p] == 0) {
            ++zeros;
        } else {
            endRun(p);
        }
    }
    endRun(std::max(from, end));
    return runs;
}

namespace {

// The check of one stretch of tone without dropouts, from `start` (a sample
// that is not silent) to `end`, with what CheckTone needs to follow a break:
// the break when the sound path explains it, whether the change came before
// it, and the stale slot of a change.
struct StretchResult {
    ToneCheckResult result;
    std::optional<ToneBreak> explained;
    bool changedBeforeBreak = false;
    std::optional<std::size_t> staleAt;
};

StretchResult CheckStretch(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
                           const ToneCheckRequest &request);

}  // namespace

ToneCheckResult CheckTone(std::span<const std::int16_t> rec, const ToneCheckRequest &request) {
    ToneCheckResult result;
    std::size_t end = std::min(request.to, rec.size());
    if (request.from >= end) {
        result.failure = "the recording holds nothing from sample " + std::to_string(request.from);
        return result;
    }
    const auto start = FirstSound(rec.first(end), request.from);
    if (!start) {
        result.failure = "silence from sample " + std::to_string(request.from) + " to " +
                         std::to_string(end) + ": no tone heard";
        return result;
    }

    // The final silence bounds the part that must hold the tone.
    std::optional<std::size_t> silenceFrom;
    if (request.thenSilence) {
        std::size_t last = end;
        while (last > *start && rec[last - 1] == 0) {
            --last;
        }
        if (last == end) {
            result.toneStart = *start;
            result.failure = "the tone does not stop: sample " + std::to_string(end - 1) +
                             " is still " + std::to_string(rec[end - 1]);
            return result;
        }
        silenceFrom = last;
        end = last;
    }

    // Dropouts: runs of silence longer than any the tables hold. The output
    // ran dry there (on a machine too busy for the sound path); the samples
    // around them are checked as before, each stretch aligned on its own.
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;
    std::optional<std::pair<std::size_t, std::size_t>> tailDropout;
    if (request.allowDropouts > 0) {
        std::size_t longest = LongestZeroRun(PeriodFor(request.expect));
        if (request.changeTo) {
            longest = std::max(longest, LongestZeroRun(PeriodFor(*request.changeTo)));
        }
        const std::size_t minimum = std::max<std::size_t>(kMinDropout, longest + 1);
        for (std::size_t p = *start; p < end;) {
            std::size_t q = p;
            while (q < end && rec[q] == 0) {
                ++q;
            }
            if (q - p >= minimum && q - p <= kMaxDropout && q < end) {
                dropouts.emplace_back(p, q - p);
            }
            p = q == p ? p + 1 : q;
        }
        // Silence that runs over the end of the checked part: when the
        // recording goes on and the tone comes back within a dropout's
        // length, the output ran dry across the border; the check ends
        // where it did. (When the tone does not come back, the silence is a
        // break, as before.)
        std::size_t p = end;
        while (p > *start && rec[p - 1] == 0) {
            --p;
        }
        if (!request.thenSilence && end - p >= minimum) {
            std::size_t q = end;
            while (q < rec.size() && rec[q] == 0 && q - p <= kMaxDropout) {
                ++q;
            }
            if (q < rec.size() && rec[q] != 0 && q - p <= kMaxDropout) {
                tailDropout = std::pair{p, q - p};
                end = p;
            }
        }
    }
    if (tailDropout) {
        dropouts.push_back(*tailDropout);
    }
    if (dropouts.size() > request.allowDropouts) {
        result.toneStart = *start;
        result.dropouts = dropouts;
        result.failure = std::to_string(dropouts.size()) +
                         " dropouts (silence where the tone should go on), more than the " +
                         std::to_string(request.allowDropouts) + " allowed";
        return result;
    }

    // Every break in order: the dropouts cut above, the breaks followed
    // below, and the stale slot of the change.
    std::vector<ToneBreak> breaks;
    for (const auto &[at, length] : dropouts) {
        breaks.push_back({at, BreakKind::Silence, length, at + length});
    }
    std::vector<ToneSegment> segments;
    std::size_t followed = 0;
    const auto attach = [&](ToneCheckResult &r) {
        std::sort(breaks.begin(), breaks.end(),
                  [](const ToneBreak &x, const ToneBreak &y) { return x.position < y.position; });
        r.toneStart = *start;
        r.dropouts = dropouts;
        r.silenceFrom = silenceFrom;
        r.breaks = breaks;
        r.segments = segments;
    };
    // The part of the recording where a break keeps the change from being
    // judged: from a little before the window to half a buffer after it (a
    // refill that overlaps the rebuild may mix old and new slots that long).
    const auto hidesChange = [&](const ToneBreak &b) {
        const std::size_t zoneFrom =
            request.changeFrom > kChangeLead ? request.changeFrom - kChangeLead : 0;
        const std::size_t zoneUntil =
            request.changeUntil > SIZE_MAX - kHalf ? SIZE_MAX : request.changeUntil + kHalf;
        return std::max(b.resume, b.position + 1) > zoneFrom && b.position < zoneUntil;
    };

    // With allowBreaks, the silences of the sound path are cut out like the
    // dropouts above, from any length the tables do not hold, and counted as
    // breaks. Close to the change one keeps it from being judged: a table of
    // silence (a 22050 Hz sine) would match it.
    std::vector<std::pair<std::size_t, std::size_t>> cuts = dropouts;
    if (tailDropout) {
        cuts.pop_back();  // at the end of the checked part: nothing follows it there
    }
    if (request.allowBreaks > 0) {
        std::size_t longest = LongestZeroRun(PeriodFor(request.expect));
        if (request.changeTo) {
            longest = std::max(longest, LongestZeroRun(PeriodFor(*request.changeTo)));
        }
        for (std::size_t p = *start; p < end;) {
            std::size_t q = p;
            while (q < end && rec[q] == 0) {
                ++q;
            }
            const bool dropout =
                std::find(dropouts.begin(), dropouts.end(), std::pair{p, q - p}) != dropouts.end();
            if (q - p > longest && q - p <= kMaxDropout && q < end && !dropout) {
                const ToneBreak silence{p, BreakKind::Silence, q - p, q};
                breaks.push_back(silence);
                cuts.emplace_back(p, q - p);
                ++followed;
                if (request.changeTo && hidesChange(silence)) {
                    ToneCheckResult hidden;
                    hidden.hidden = true;
                    hidden.checkedUntil = p;
                    hidden.failure = "silence of the output at sample " + std::to_string(p) + " (" +
                                     Ms(p) + " ms, " + Samples(q - p) +
                                     ") hides the change: no verdict on it";
                    attach(hidden);
                    return hidden;
                }
            }
            p = q == p ? p + 1 : q;
        }
        std::sort(cuts.begin(), cuts.end());
        if (followed > request.allowBreaks) {
            result.failure = std::to_string(followed) +
                             " silences of the output inside the tone, more than the " +
                             std::to_string(request.allowBreaks) + " breaks allowed";
            attach(result);
            return result;
        }
    }

    std::optional<ToneCheckResult> changed;
    std::size_t stretchStart = *start;
    bool first = true;
    // The slot due where the last stretch stopped, when it played one table
    // throughout: what the cut after it lost is told by the slot the next
    // stretch goes on with.
    constexpr std::size_t kUnknown = SIZE_MAX;
    std::size_t dueSlot = kUnknown;
    for (std::size_t i = 0; i <= cuts.size();) {
        const std::size_t stretchEnd = i < cuts.size() ? cuts[i].first : end;
        ToneCheckRequest part = request;
        if (changed) {
            part.expect = *request.changeTo;
            part.changeTo.reset();
        }
        StretchResult stretch = CheckStretch(rec, stretchStart, stretchEnd, part);
        ToneCheckResult &r = stretch.result;
        if (stretch.staleAt) {
            breaks.push_back({*stretch.staleAt, BreakKind::StaleSlot, 1, *stretch.staleAt + 1});
        }
        // A break of the sound path, followed: checked again from where the
        // tone goes on.
        if (!r.ok && request.allowBreaks > 0 && stretch.explained &&
            stretch.explained->resume > stretchStart) {
            const ToneBreak b = *stretch.explained;
            breaks.push_back(b);
            ++followed;
            if (part.changeTo && hidesChange(b)) {
                ToneCheckResult hidden;
                hidden.hidden = true;
                hidden.checkedUntil = b.position;
                hidden.failure = "a break of the output at sample " + std::to_string(b.position) +
                                 " (" + Ms(b.position) + " ms) hides the change: no verdict on it";
                attach(hidden);
                return hidden;
            }
            if (followed > request.allowBreaks) {
                ToneCheckResult over = r;
                over.failure = std::to_string(followed) +
                               " breaks of the output (samples lost or silence), more than the " +
                               std::to_string(request.allowBreaks) +
                               " allowed; the last: " + r.failure;
                attach(over);
                return over;
            }
            if (first) {
                result = r;
                first = false;
            }
            if (stretch.changedBeforeBreak) {
                changed = r;
                segments.push_back({stretchStart, *r.changeAt, part.expect});
                segments.push_back({*r.changeAt, b.position, *request.changeTo});
            } else {
                segments.push_back({stretchStart, b.position, part.expect});
            }
            stretchStart = b.resume;
            dueSlot = kUnknown;
            if (stretchStart < stretchEnd) {
                continue;
            }
            if (i < cuts.size()) {
                stretchStart = std::max(stretchStart, cuts[i].first + cuts[i].second);
            }
            ++i;
            continue;
        }
        const bool changeLater = part.changeTo && r.changeMissing && i < cuts.size();
        if (!r.ok && !changeLater) {
            attach(r);
            return r;
        }
        if (first) {
            result = r;
            first = false;
        }
        const bool changedHere = part.changeTo && r.ok;
        const std::size_t n = PeriodFor(part.expect).size();
        if (dueSlot != kUnknown && i > 0 && !changedHere) {
            for (ToneBreak &b : breaks) {
                if (b.position != cuts[i - 1].first || b.kind != BreakKind::Silence) {
                    continue;
                }
                const std::size_t ahead = (r.startSlot + n - dueSlot) % n;
                if (ahead != 0 && ahead <= n - ahead) {
                    b.kind = BreakKind::LostSamples;
                    b.size = ahead;
                } else if (ahead != 0) {
                    b.kind = BreakKind::SlotJump;
                    b.size = n - ahead;
                }
            }
        }
        dueSlot = changedHere ? kUnknown : (r.startSlot + (stretchEnd - stretchStart)) % n;
        if (changedHere) {
            changed = r;
            segments.push_back({stretchStart, *r.changeAt, part.expect});
            segments.push_back({*r.changeAt, stretchEnd, *request.changeTo});
        } else {
            segments.push_back({stretchStart, stretchEnd, part.expect});
        }
        if (i < cuts.size()) {
            stretchStart = cuts[i].first + cuts[i].second;
        }
        ++i;
    }
    result.failure.clear();
    result.checkedUntil = end;
    attach(result);
    if (request.changeTo && !changed) {
        result.ok = false;
        result.changeMissing = true;
        result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                         std::to_string(end);
        return result;
    }
    if (changed) {
        result.changeAt = changed->changeAt;
        result.firstDifference = changed->firstDifference;
        result.mixedSamples = changed->mixedSamples;
        // The change is heard from the first sample that differs, or from the
        // new table's first slot if that comes earlier. Time that the output
        // spent dry after the window opened delays it; it does not count.
        const std::size_t heardAt = std::min(*result.changeAt, result.firstDifference);
        std::size_t dry = 0;
        for (const auto &[at, length] : dropouts) {
            if (at >= request.changeFrom && at < heardAt) {
                dry += length;
            }
        }
        const std::size_t until =
            request.changeUntil > SIZE_MAX - dry ? SIZE_MAX : request.changeUntil + dry;
        if (heardAt < request.changeFrom || heardAt > until) {
            result.ok = false;
            result.failure = "the change is heard at sample " + std::to_string(heardAt) + " (" +
                             Ms(heardAt) + " ms), outside samples " +
                             std::to_string(request.changeFrom) + " to " +
                             (until == SIZE_MAX ? std::string("the end") : std::to_string(until));
            if (dry > 0) {
                result.failure += " (the window's end moved by " + Ms(dry) + " ms of dropouts)";
            }
            return result;
        }
    }
    result.ok = true;
    return result;
}

namespace {

// A break that the sound path explains, or silence that runs past the end of
// the stretch and after which the recording goes on within a dropout's
// length: the rest of that stretch is not judged.
std::optional<ToneBreak> FollowableBreak(std::span<const std::int16_t> rec, const TableRun &run,
                                         std::size_t at, std::size_t end) {
    if (auto explained = ExplainedBreak(ReadBreak(rec, run, at, end), at)) {
        return explained;
    }
    std::size_t zeros = 0;
    while (at + zeros < rec.size() && rec[at + zeros] == 0) {
        ++zeros;
    }
    if (at + zeros >= end && at + zeros < rec.size() && zeros > LongestZeroRun(*run.table) &&
        zeros <= kMaxDropout) {
        return ToneBreak{at, BreakKind::Silence, zeros, at + zeros};
    }
    return std::nullopt;
}

StretchResult CheckStretch(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
                           const ToneCheckRequest &request) {
    StretchResult stretch;
    ToneCheckResult &result = stretch.result;
    result.toneStart = start;
    const std::vector<std::int16_t> oldTable = PeriodFor(request.expect);
    const std::size_t n0 = oldTable.size();
    const auto [offset, matched] = AlignForward(rec, start, end, oldTable);
    result.startSlot = static_cast<std::uint32_t>(offset);
    const auto oldCursor = [&, offset = offset](std::size_t p) {
        return (offset + (p - start)) % n0;
    };
    std::size_t m = start + matched;
    while (m < end && rec[m] == oldTable[oldCursor(m)]) {
        ++m;
    }
    result.firstDifference = m;

    if (!request.changeTo) {
        result.checkedUntil = end;
        if (m == end) {
            result.ok = true;
            return stretch;
        }
        result.checkedUntil = m;
        const TableRun run{&oldTable, start, offset};
        result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                         std::to_string(m) + " (" + Ms(m) + " ms)" +
                         DescribeBreak(rec, run, m, end);
        if (request.thenSilence) {
            result.failure += ", before the final silence at " + std::to_string(end);
        }
        AddMismatches(result, rec, run, m, end);
        stretch.explained = FollowableBreak(rec, run, m, end);
        return stretch;
    }

    if (m == end) {
        result.checkedUntil = end;
        result.changeMissing = true;
        result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                         std::to_string(end);
        return stretch;
    }
    const std::vector<std::int16_t> newTable = PeriodFor(*request.changeTo);
    const std::size_t n1 = newTable.size();
    const std::size_t lookBack = start + 2 * n0 < m ? m - 2 * n0 : start;

    // Clean switch at a half border: the old run up to b, and from b on the
    // new table at the cursor the old run left. A cursor beyond the new period
    // first copies its stale slot (still the old table's), then starts the
    // new period at slot 0. The new run may agree with the old one for a few
    // samples, so b may lie a little before m.
    std::optional<std::size_t> changeAt;
    std::optional<TableRun> bestRun;
    std::size_t bestBreak = 0, bestBorder = 0;
    for (std::size_t b = lookBack; b <= m; ++b) {
        const std::size_t c = oldCursor(b);
        TableRun run{&newTable, b, c};
        if (c >= n1) {
            if (b == m) {
                continue;  // the stale slot is an old sample, so before m
            }
            run = TableRun{&newTable, b + 1, 0};
        }
        if (FirstBreak(rec, run, run.from, m) != m) {
            continue;
        }
        const std::size_t broke = FirstBreak(rec, run, m, end);
        if (!bestRun || broke > bestBreak) {
            bestRun = run;
            bestBreak = broke;
            bestBorder = b;
            if (broke == end) {
                changeAt = b;
                if (c >= n1) {
                    stretch.staleAt = b;
                }
                break;
            }
        }
    }

    // A refill that overlapped the rebuild: each sample of its half is the old
    // or the new slot at a cursor that goes on by one and wraps at the old
    // length or, from one moment on, at the new one. After it the new table
    // plays clean to the end.
    std::string mixFailure;
    if (!changeAt) {
        const auto [phase, cleanFrom] = AlignBackward(rec, start, end, newTable);
        const auto cleanStartsAt = [&, phase = phase, cleanFrom = cleanFrom](std::size_t p,
                                                                             std::size_t c) {
            if (c < n1) {
                return p >= cleanFrom && (p + phase) % n1 == c;
            }
            const auto stale = SlotValue(oldTable, c);
            return p + 1 >= cleanFrom && stale && rec[p] == *stale && (p + 1 + phase) % n1 == 0;
        };
        std::vector<CursorState> states{{oldCursor(lookBack), false}};
        std::vector<CursorState> next;
        for (std::size_t p = lookBack; end - cleanFrom >= std::min<std::size_t>(2 * n1, kHalf);
             ++p) {
            for (const CursorState &s : states) {
                if (cleanStartsAt(p, s.cursor)) {
                    changeAt = p;
                    break;
                }
            }
            if (changeAt) {
                break;
            }
            if (p >= m + kHalf || p >= end) {
                mixFailure =
                    "old and new slots mix for more than half a buffer (22050 samples) "
                    "from sample " +
                    std::to_string(m);
                break;
            }
            next.clear();
            for (const CursorState &s : states) {
                const auto oldValue = SlotValue(oldTable, s.cursor);
                const auto newValue = SlotValue(newTable, s.cursor);
                if (!(oldValue && rec[p] == *oldValue) && !(newValue && rec[p] == *newValue)) {
                    continue;
                }
                for (bool takesNew : {s.newLength, true}) {
                    std::size_t c = s.cursor + 1;
                    if (c >= (takesNew ? n1 : n0)) {
                        c = 0;
                    }
                    const CursorState moved{c, takesNew};
                    if (std::find(next.begin(), next.end(), moved) == next.end()) {
                        next.push_back(moved);
                    }
                }
            }
            if (next.empty()) {
                mixFailure = "sample " + std::to_string(p) + " (" + Ms(p) +
                             " ms) is neither the old nor the new table's slot at any cursor the "
                             "refill can reach";
                break;
            }
            states.swap(next);
        }
    }

    if (!changeAt) {
        result.checkedUntil = m;
        if (bestRun && bestBreak >= m + 2 * n1) {
            // The change itself was right; the new tone breaks later.
            result.checkedUntil = bestBreak;
            result.failure = "the change to " + Setting(*request.changeTo) + " at sample " +
                             std::to_string(bestRun->from) + " (" + Ms(bestRun->from) +
                             " ms) continues the cursor, but the new tone breaks at sample " +
                             std::to_string(bestBreak) + " (" + Ms(bestBreak) + " ms)" +
                             DescribeBreak(rec, *bestRun, bestBreak, end);
            AddMismatches(result, rec, *bestRun, bestBreak, end);
            stretch.explained = FollowableBreak(rec, *bestRun, bestBreak, end);
            if (stretch.explained) {
                // What CheckTone keeps of the change when it follows the break.
                stretch.changedBeforeBreak = true;
                result.changeAt = bestBorder;
                result.firstDifference = m;
                if (oldCursor(bestBorder) >= n1) {
                    stretch.staleAt = bestBorder;
                }
            }
            return stretch;
        }
        // A break of the old tone that is not a change at all.
        const TableRun oldRun{&oldTable, start, offset};
        const std::string oldBreak = DescribeBreak(rec, oldRun, m, end);
        if (!oldBreak.empty()) {
            result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                             std::to_string(m) + " (" + Ms(m) + " ms)" + oldBreak;
            AddMismatches(result, rec, oldRun, m, end);
            stretch.explained = FollowableBreak(rec, oldRun, m, end);
            return stretch;
        }
        result.failure = "the change from " + Setting(request.expect) + " to " +
                         Setting(*request.changeTo) + " at sample " + std::to_string(m) + " (" +
                         Ms(m) + " ms) does not continue the slot cursor";
        if (!mixFailure.empty()) {
            result.failure += ": " + mixFailure;
        }
        const std::size_t c = oldCursor(m);
        const TableRun expected = c < n1 ? TableRun{&newTable, m, c} : TableRun{&newTable, m, 0};
        AddMismatches(result, rec, expected, m, end);
        return stretch;
    }

    result.changeAt = changeAt;
    result.mixedSamples = *changeAt > m ? *changeAt - m : 0;
    result.checkedUntil = end;
    result.ok = true;
    return stretch;
}

}  // namespace

std::string DescribeToneCheck(const ToneCheckResult &r) {
    std::string text;
    const auto line = [&](const std::string &key, std::size_t value) {
        text += key + "=" + std::to_string(value) + "\n";
    };
    line("tone_start", r.toneStart);
    text += "tone_start_ms=" + Ms(r.toneStart) + "\n";
    line("start_slot", r.startSlot);
    line("checked_until", r.checkedUntil);
    if (r.changeAt) {
        line("change_at", *r.changeAt);
        text += "change_at_ms=" + Ms(*r.changeAt) + "\n";
        line("first_difference", r.firstDifference);
        line("mixed_samples", r.mixedSamples);
    }
    line("dropouts", r.dropouts.size());
    for (const auto &[at, length] : r.dropouts) {
        text += "dropout=" + std::to_string(at) + "," + std::to_string(length) + " (" + Ms(at) +
                " ms, " + Ms(length) + " ms long)\n";
    }
    line("breaks", r.breaks.size());
    for (const ToneBreak &b : r.breaks) {
        text += "break=" + std::to_string(b.position) + "," + BreakKindName(b.kind) + "," +
                std::to_string(b.size) + "\n";
    }
    line("segments", r.segments.size());
    for (const ToneSegment &g : r.segments) {
        static const char *const names[] = {"sine", "square", "ramp"};
        text += "segment=" + std::to_string(g.from) + "," + std::to_string(g.to) + "," +
                std::to_string(g.setting.frequency) + "," + std::to_string(g.setting.amplitude) +
                "," + names[g.setting.shape] + "\n";
    }
    if (r.silenceFrom) {
        line("silence_from", *r.silenceFrom);
        text += "silence_from_ms=" + Ms(*r.silenceFrom) + "\n";
    }
    if (r.ok) {
        return text + "verdict=ok\nOK\n";
    }
    if (r.hidden) {
        return text + "verdict=hidden\nHIDDEN: " + r.failure + "\n";
    }
    text += "verdict=fail\nFAIL: " + r.failure + "\n";
    for (const ToneMismatch &m : r.mismatches) {
        text += "  sample " + std::to_string(m.position) + " (" + Ms(m.position) +
                " ms): expected " + std::to_string(m.expected) + ", heard " +
                std::to_string(m.heard) + "\n";
    }
    return text;
}
