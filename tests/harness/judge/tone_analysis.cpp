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

using Cut = std::pair<std::size_t, std::size_t>;  // position, length

// The slot due where a stretch stopped is unknown: it did not play one table
// throughout.
constexpr std::size_t kUnknownSlot = SIZE_MAX;

// What CheckTone knows of the recording as it walks it: the part that must
// hold the tone, the cuts made in it, every break and segment found so far,
// and where the walk over the stretches between the cuts stands.
struct ToneWalk {
    std::span<const std::int16_t> rec;
    const ToneCheckRequest *request = nullptr;
    std::size_t start = 0;  // the first sound
    std::size_t end = 0;    // one past the part that must hold the tone
    std::optional<std::size_t> silenceFrom;
    std::vector<Cut> dropouts;
    std::optional<Cut> tailDropout;  // runs over the end of the part
    std::vector<Cut> cuts;           // the stretches lie between these
    std::vector<ToneBreak> breaks;
    std::vector<ToneSegment> segments;
    std::size_t followed = 0;  // breaks followed, counted against allowBreaks
    ToneCheckResult first;     // the first stretch's result, the summary's base
    bool haveFirst = false;
    std::optional<ToneCheckResult> changed;  // the stretch that heard the change
    std::size_t stretchStart = 0;
    // The slot due where the last stretch stopped, when it played one table
    // throughout: what the cut after it lost is told by the slot the next
    // stretch goes on with.
    std::size_t dueSlot = kUnknownSlot;
};

// The walk's findings, breaks in order, on a result that ends the check.
ToneCheckResult Attach(ToneWalk &w, ToneCheckResult r) {
    std::sort(w.breaks.begin(), w.breaks.end(),
              [](const ToneBreak &x, const ToneBreak &y) { return x.position < y.position; });
    r.toneStart = w.start;
    r.dropouts = w.dropouts;
    r.silenceFrom = w.silenceFrom;
    r.breaks = w.breaks;
    r.segments = w.segments;
    return r;
}

// Longest run of zeros that the tables of the request hold.
std::size_t LongestTableSilence(const ToneCheckRequest &request) {
    std::size_t longest = LongestZeroRun(PeriodFor(request.expect));
    if (request.changeTo) {
        longest = std::max(longest, LongestZeroRun(PeriodFor(*request.changeTo)));
    }
    return longest;
}

// The part of the recording where a break keeps the change from being
// judged: from a little before the window to half a buffer after it (a
// refill that overlaps the rebuild may mix old and new slots that long).
bool HidesChange(const ToneCheckRequest &request, const ToneBreak &b) {
    const std::size_t zoneFrom =
        request.changeFrom > kChangeLead ? request.changeFrom - kChangeLead : 0;
    const std::size_t zoneUntil =
        request.changeUntil > SIZE_MAX - kHalf ? SIZE_MAX : request.changeUntil + kHalf;
    return std::max(b.resume, b.position + 1) > zoneFrom && b.position < zoneUntil;
}

ToneCheckResult Hidden(ToneWalk &w, std::size_t at, const std::string &why) {
    ToneCheckResult hidden;
    hidden.hidden = true;
    hidden.checkedUntil = at;
    hidden.failure = why;
    return Attach(w, hidden);
}

// Step 1, the first sound: it starts the part that must hold the tone, and
// the final silence, when one is asked for, ends it.
std::optional<ToneCheckResult> BoundTone(ToneWalk &w) {
    const ToneCheckRequest &request = *w.request;
    ToneCheckResult result;
    w.end = std::min(request.to, w.rec.size());
    if (request.from >= w.end) {
        result.failure = "the recording holds nothing from sample " + std::to_string(request.from);
        return result;
    }
    const auto start = FirstSound(w.rec.first(w.end), request.from);
    if (!start) {
        result.failure = "silence from sample " + std::to_string(request.from) + " to " +
                         std::to_string(w.end) + ": no tone heard";
        return result;
    }
    w.start = *start;
    if (request.thenSilence) {
        std::size_t last = w.end;
        while (last > w.start && w.rec[last - 1] == 0) {
            --last;
        }
        if (last == w.end) {
            result.toneStart = w.start;
            result.failure = "the tone does not stop: sample " + std::to_string(w.end - 1) +
                             " is still " + std::to_string(w.rec[w.end - 1]);
            return result;
        }
        w.silenceFrom = last;
        w.end = last;
    }
    return std::nullopt;
}

// Silence that runs over the end of the checked part: when the recording
// goes on and the tone comes back within a dropout's length, the output ran
// dry across the border; the check ends where it did. (When the tone does
// not come back, the silence is a break, as before.)
void CutTailDropout(ToneWalk &w, std::size_t minimum) {
    std::size_t p = w.end;
    while (p > w.start && w.rec[p - 1] == 0) {
        --p;
    }
    if (w.request->thenSilence || w.end - p < minimum) {
        return;
    }
    std::size_t q = w.end;
    while (q < w.rec.size() && w.rec[q] == 0 && q - p <= kMaxDropout) {
        ++q;
    }
    if (q < w.rec.size() && w.rec[q] != 0 && q - p <= kMaxDropout) {
        w.tailDropout = Cut{p, q - p};
        w.end = p;
    }
}

// Step 2, the dropouts: runs of silence longer than any the tables hold. The
// output ran dry there (on a machine too busy for the sound path); the
// samples around them are checked as before, each stretch aligned on its own.
std::optional<ToneCheckResult> CutDropouts(ToneWalk &w) {
    const ToneCheckRequest &request = *w.request;
    if (request.allowDropouts > 0) {
        const std::size_t minimum =
            std::max<std::size_t>(kMinDropout, LongestTableSilence(request) + 1);
        for (std::size_t p = w.start; p < w.end;) {
            std::size_t q = p;
            while (q < w.end && w.rec[q] == 0) {
                ++q;
            }
            if (q - p >= minimum && q - p <= kMaxDropout && q < w.end) {
                w.dropouts.emplace_back(p, q - p);
            }
            p = q == p ? p + 1 : q;
        }
        CutTailDropout(w, minimum);
    }
    if (w.tailDropout) {
        w.dropouts.push_back(*w.tailDropout);
    }
    if (w.dropouts.size() > request.allowDropouts) {
        ToneCheckResult result;
        result.toneStart = w.start;
        result.dropouts = w.dropouts;
        result.failure = std::to_string(w.dropouts.size()) +
                         " dropouts (silence where the tone should go on), more than the " +
                         std::to_string(request.allowDropouts) + " allowed";
        return result;
    }
    return std::nullopt;
}

// Step 3, the silences of the sound path: with allowBreaks they are cut out
// like the dropouts, from any length the tables do not hold, and counted as
// breaks. Close to the change one keeps it from being judged: a table of
// silence (a 22050 Hz sine) would match it.
std::optional<ToneCheckResult> CutSilences(ToneWalk &w) {
    const ToneCheckRequest &request = *w.request;
    for (const auto &[at, length] : w.dropouts) {
        w.breaks.push_back({at, BreakKind::Silence, length, at + length});
    }
    w.cuts = w.dropouts;
    if (w.tailDropout) {
        w.cuts.pop_back();  // at the end of the checked part: nothing follows it there
    }
    if (request.allowBreaks == 0) {
        return std::nullopt;
    }
    const std::size_t longest = LongestTableSilence(request);
    for (std::size_t p = w.start; p < w.end;) {
        std::size_t q = p;
        while (q < w.end && w.rec[q] == 0) {
            ++q;
        }
        const bool dropout =
            std::find(w.dropouts.begin(), w.dropouts.end(), Cut{p, q - p}) != w.dropouts.end();
        if (q - p > longest && q - p <= kMaxDropout && q < w.end && !dropout) {
            const ToneBreak silence{p, BreakKind::Silence, q - p, q};
            w.breaks.push_back(silence);
            w.cuts.emplace_back(p, q - p);
            ++w.followed;
            if (request.changeTo && HidesChange(request, silence)) {
                return Hidden(w, p,
                              "silence of the output at sample " + std::to_string(p) + " (" +
                                  Ms(p) + " ms, " + Samples(q - p) +
                                  ") hides the change: no verdict on it");
            }
        }
        p = q == p ? p + 1 : q;
    }
    std::sort(w.cuts.begin(), w.cuts.end());
    if (w.followed > request.allowBreaks) {
        ToneCheckResult result;
        result.failure = std::to_string(w.followed) +
                         " silences of the output inside the tone, more than the " +
                         std::to_string(request.allowBreaks) + " breaks allowed";
        return Attach(w, result);
    }
    return std::nullopt;
}

// A break that a stretch's check found and the sound path explains: counted,
// and the stretch up to it kept, unless it hides the change or is one too
// many.
std::optional<ToneCheckResult> FollowBreak(ToneWalk &w, const StretchResult &stretch,
                                           const ToneCheckRequest &part) {
    const ToneCheckRequest &request = *w.request;
    const ToneCheckResult &r = stretch.result;
    const ToneBreak b = *stretch.explained;
    w.breaks.push_back(b);
    ++w.followed;
    if (part.changeTo && HidesChange(request, b)) {
        return Hidden(w, b.position,
                      "a break of the output at sample " + std::to_string(b.position) + " (" +
                          Ms(b.position) + " ms) hides the change: no verdict on it");
    }
    if (w.followed > request.allowBreaks) {
        ToneCheckResult over = r;
        over.failure = std::to_string(w.followed) +
                       " breaks of the output (samples lost or silence), more than the " +
                       std::to_string(request.allowBreaks) + " allowed; the last: " + r.failure;
        return Attach(w, over);
    }
    if (!w.haveFirst) {
        w.first = r;
        w.haveFirst = true;
    }
    if (stretch.changedBeforeBreak) {
        w.changed = r;
        w.segments.push_back({w.stretchStart, *r.changeAt, part.expect});
        w.segments.push_back({*r.changeAt, b.position, *request.changeTo});
    } else {
        w.segments.push_back({w.stretchStart, b.position, part.expect});
    }
    return std::nullopt;
}

// Classifies the silence cut at `at` by the slot that the stretch after it
// starts with: samples lost there, or played again, besides the silence.
void ClassifyCut(std::vector<ToneBreak> &breaks, std::size_t at, std::size_t startSlot,
                 std::size_t dueSlot, std::size_t n) {
    for (ToneBreak &b : breaks) {
        if (b.position != at || b.kind != BreakKind::Silence) {
            continue;
        }
        const std::size_t ahead = (startSlot + n - dueSlot) % n;
        if (ahead != 0 && ahead <= n - ahead) {
            b.kind = BreakKind::LostSamples;
            b.size = ahead;
        } else if (ahead != 0) {
            b.kind = BreakKind::SlotJump;
            b.size = n - ahead;
        }
    }
}

// A stretch checked to its end (or to a change still to come after a cut):
// its segments, and the slot due where it stopped.
void KeepStretch(ToneWalk &w, const ToneCheckResult &r, const ToneCheckRequest &part, std::size_t i,
                 std::size_t stretchEnd) {
    if (!w.haveFirst) {
        w.first = r;
        w.haveFirst = true;
    }
    const bool changedHere = part.changeTo && r.ok;
    const std::size_t n = PeriodFor(part.expect).size();
    if (w.dueSlot != kUnknownSlot && i > 0 && !changedHere) {
        ClassifyCut(w.breaks, w.cuts[i - 1].first, r.startSlot, w.dueSlot, n);
    }
    w.dueSlot = changedHere ? kUnknownSlot : (r.startSlot + (stretchEnd - w.stretchStart)) % n;
    if (changedHere) {
        w.changed = r;
        w.segments.push_back({w.stretchStart, *r.changeAt, part.expect});
        w.segments.push_back({*r.changeAt, stretchEnd, *w.request->changeTo});
    } else {
        w.segments.push_back({w.stretchStart, stretchEnd, part.expect});
    }
}

// Step 4, the stretches between the cuts, each aligned and compared on its
// own, with the table heard after the change once it is heard. A break that
// the sound path explains is followed: checked again from where the tone
// goes on.
std::optional<ToneCheckResult> WalkStretches(ToneWalk &w) {
    const ToneCheckRequest &request = *w.request;
    w.stretchStart = w.start;
    for (std::size_t i = 0; i <= w.cuts.size();) {
        const std::size_t stretchEnd = i < w.cuts.size() ? w.cuts[i].first : w.end;
        ToneCheckRequest part = request;
        if (w.changed) {
            part.expect = *request.changeTo;
            part.changeTo.reset();
        }
        StretchResult stretch = CheckStretch(w.rec, w.stretchStart, stretchEnd, part);
        ToneCheckResult &r = stretch.result;
        if (stretch.staleAt) {
            w.breaks.push_back({*stretch.staleAt, BreakKind::StaleSlot, 1, *stretch.staleAt + 1});
        }
        if (!r.ok && request.allowBreaks > 0 && stretch.explained &&
            stretch.explained->resume > w.stretchStart) {
            if (auto stopped = FollowBreak(w, stretch, part)) {
                return stopped;
            }
            w.stretchStart = stretch.explained->resume;
            w.dueSlot = kUnknownSlot;
            if (w.stretchStart < stretchEnd) {
                continue;
            }
            if (i < w.cuts.size()) {
                w.stretchStart = std::max(w.stretchStart, w.cuts[i].first + w.cuts[i].second);
            }
            ++i;
            continue;
        }
        const bool changeLater = part.changeTo && r.changeMissing && i < w.cuts.size();
        if (!r.ok && !changeLater) {
            return Attach(w, r);
        }
        KeepStretch(w, r, part, i, stretchEnd);
        if (i < w.cuts.size()) {
            w.stretchStart = w.cuts[i].first + w.cuts[i].second;
        }
        ++i;
    }
    return std::nullopt;
}

// The change is heard from the first sample that differs, or from the new
// table's first slot if that comes earlier. Time that the output spent dry
// after the window opened delays it; it does not count.
void JudgeChangeTime(const ToneWalk &w, ToneCheckResult &result) {
    const ToneCheckRequest &request = *w.request;
    const std::size_t heardAt = std::min(*result.changeAt, result.firstDifference);
    std::size_t dry = 0;
    for (const auto &[at, length] : w.dropouts) {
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
        return;
    }
    result.ok = true;
}

// Step 5, the summary of a walk that reached the end: the first stretch's
// findings, the change's when one was asked for, and its time.
ToneCheckResult Summarise(ToneWalk &w) {
    const ToneCheckRequest &request = *w.request;
    ToneCheckResult result = w.first;
    result.failure.clear();
    result.checkedUntil = w.end;
    result = Attach(w, result);
    if (request.changeTo && !w.changed) {
        result.ok = false;
        result.changeMissing = true;
        result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                         std::to_string(w.end);
        return result;
    }
    if (w.changed) {
        result.changeAt = w.changed->changeAt;
        result.firstDifference = w.changed->firstDifference;
        result.mixedSamples = w.changed->mixedSamples;
        JudgeChangeTime(w, result);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

ToneCheckResult CheckTone(std::span<const std::int16_t> rec, const ToneCheckRequest &request) {
    ToneWalk walk;
    walk.rec = rec;
    walk.request = &request;
    if (auto failed = BoundTone(walk)) {
        return *failed;
    }
    if (auto failed = CutDropouts(walk)) {
        return *failed;
    }
    if (auto stopped = CutSilences(walk)) {
        return *stopped;
    }
    if (auto stopped = WalkStretches(walk)) {
        return *stopped;
    }
    return Summarise(walk);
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

// One stretch with the table heard first aligned on it: the slot at its
// start, and the first sample that leaves that table's run.
struct AlignedStretch {
    std::span<const std::int16_t> rec;
    std::size_t start;
    std::size_t end;
    std::vector<std::int16_t> oldTable;
    std::size_t offset;  // the old table's slot at `start`
    std::size_t m;       // the first sample that differs from the old run
    std::size_t OldCursor(std::size_t p) const { return (offset + (p - start)) % oldTable.size(); }
    TableRun OldRun() const { return TableRun{&oldTable, start, offset}; }
};

// Step "align": the old table's slot at the stretch's start, and how far the
// recording follows it from there.
AlignedStretch Align(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
                     const ToneSetting &expect) {
    AlignedStretch s{rec, start, end, PeriodFor(expect), 0, 0};
    const auto [offset, matched] = AlignForward(rec, start, end, s.oldTable);
    s.offset = offset;
    s.m = start + matched;
    while (s.m < end && rec[s.m] == s.oldTable[s.OldCursor(s.m)]) {
        ++s.m;
    }
    return s;
}

// A stretch of one table that leaves its run at m: the break in words, the
// first mismatches, and whether the sound path explains it.
void JudgeBreakOfOneTable(StretchResult &stretch, const AlignedStretch &s,
                          const ToneCheckRequest &request) {
    ToneCheckResult &result = stretch.result;
    result.checkedUntil = s.m;
    const TableRun run = s.OldRun();
    result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                     std::to_string(s.m) + " (" + Ms(s.m) + " ms)" +
                     DescribeBreak(s.rec, run, s.m, s.end);
    if (request.thenSilence) {
        result.failure += ", before the final silence at " + std::to_string(s.end);
    }
    AddMismatches(result, s.rec, run, s.m, s.end);
    stretch.explained = FollowableBreak(s.rec, run, s.m, s.end);
}

// The best switch at a half border that the search found: the new table's
// run from there, how far it holds, and the border.
struct CleanSwitch {
    std::optional<std::size_t> changeAt;  // when the new run holds to the end
    std::optional<std::size_t> staleAt;   // the stale slot of that change
    std::optional<TableRun> bestRun;
    std::size_t bestBreak = 0;
    std::size_t bestBorder = 0;
};

// Step "compare", a clean switch at a half border: the old run up to b, and
// from b on the new table at the cursor the old run left. A cursor beyond the
// new period first copies its stale slot (still the old table's), then starts
// the new period at slot 0. The new run may agree with the old one for a few
// samples, so b may lie a little before m.
CleanSwitch FindCleanSwitch(const AlignedStretch &s, const std::vector<std::int16_t> &newTable,
                            std::size_t lookBack) {
    const std::size_t n1 = newTable.size();
    CleanSwitch found;
    for (std::size_t b = lookBack; b <= s.m; ++b) {
        const std::size_t c = s.OldCursor(b);
        TableRun run{&newTable, b, c};
        if (c >= n1) {
            if (b == s.m) {
                continue;  // the stale slot is an old sample, so before m
            }
            run = TableRun{&newTable, b + 1, 0};
        }
        if (FirstBreak(s.rec, run, run.from, s.m) != s.m) {
            continue;
        }
        const std::size_t broke = FirstBreak(s.rec, run, s.m, s.end);
        if (!found.bestRun || broke > found.bestBreak) {
            found.bestRun = run;
            found.bestBreak = broke;
            found.bestBorder = b;
            if (broke == s.end) {
                found.changeAt = b;
                if (c >= n1) {
                    found.staleAt = b;
                }
                break;
            }
        }
    }
    return found;
}

// The cursor states that a sample `value` at one of `states` leads to: each
// state whose old or new slot it is goes on by one, wrapping at the length
// it has taken up or, from now on, at the new one.
std::vector<CursorState> NextCursors(const std::vector<CursorState> &states, int value,
                                     const std::vector<std::int16_t> &oldTable,
                                     const std::vector<std::int16_t> &newTable) {
    std::vector<CursorState> next;
    for (const CursorState &s : states) {
        const auto oldValue = SlotValue(oldTable, s.cursor);
        const auto newValue = SlotValue(newTable, s.cursor);
        if (!(oldValue && value == *oldValue) && !(newValue && value == *newValue)) {
            continue;
        }
        for (bool takesNew : {s.newLength, true}) {
            std::size_t c = s.cursor + 1;
            if (c >= (takesNew ? newTable.size() : oldTable.size())) {
                c = 0;
            }
            const CursorState moved{c, takesNew};
            if (std::find(next.begin(), next.end(), moved) == next.end()) {
                next.push_back(moved);
            }
        }
    }
    return next;
}

// Step "compare", a refill that overlapped the rebuild: each sample of its
// half is the old or the new slot at a cursor that goes on by one and wraps
// at the old length or, from one moment on, at the new one. After it the new
// table plays clean to the end. Where the clean new run starts, or why there
// is none (`why`, empty when the recording is too short to tell).
std::optional<std::size_t> FollowMixedRefill(const AlignedStretch &s,
                                             const std::vector<std::int16_t> &newTable,
                                             std::size_t lookBack, std::string &why) {
    const std::size_t n1 = newTable.size();
    const auto [phase, cleanFrom] = AlignBackward(s.rec, s.start, s.end, newTable);
    const auto cleanStartsAt = [&, phase = phase, cleanFrom = cleanFrom](std::size_t p,
                                                                         std::size_t c) {
        if (c < n1) {
            return p >= cleanFrom && (p + phase) % n1 == c;
        }
        const auto stale = SlotValue(s.oldTable, c);
        return p + 1 >= cleanFrom && stale && s.rec[p] == *stale && (p + 1 + phase) % n1 == 0;
    };
    std::vector<CursorState> states{{s.OldCursor(lookBack), false}};
    for (std::size_t p = lookBack; s.end - cleanFrom >= std::min<std::size_t>(2 * n1, kHalf); ++p) {
        for (const CursorState &state : states) {
            if (cleanStartsAt(p, state.cursor)) {
                return p;
            }
        }
        if (p >= s.m + kHalf || p >= s.end) {
            why =
                "old and new slots mix for more than half a buffer (22050 samples) "
                "from sample " +
                std::to_string(s.m);
            return std::nullopt;
        }
        std::vector<CursorState> next = NextCursors(states, s.rec[p], s.oldTable, newTable);
        if (next.empty()) {
            why = "sample " + std::to_string(p) + " (" + Ms(p) +
                  " ms) is neither the old nor the new table's slot at any cursor the "
                  "refill can reach";
            return std::nullopt;
        }
        states.swap(next);
    }
    return std::nullopt;
}

// Step "classify a break", for a change that neither search explains: a
// right change whose new tone breaks later, a break of the old tone that is
// no change at all, or a change that does not continue the slot cursor.
void JudgeFailedChange(StretchResult &stretch, const AlignedStretch &s,
                       const ToneCheckRequest &request, const std::vector<std::int16_t> &newTable,
                       const CleanSwitch &best, const std::string &mixFailure) {
    ToneCheckResult &result = stretch.result;
    const std::size_t n1 = newTable.size();
    const std::size_t m = s.m;
    result.checkedUntil = m;
    if (best.bestRun && best.bestBreak >= m + 2 * n1) {
        const TableRun &run = *best.bestRun;
        result.checkedUntil = best.bestBreak;
        result.failure = "the change to " + Setting(*request.changeTo) + " at sample " +
                         std::to_string(run.from) + " (" + Ms(run.from) +
                         " ms) continues the cursor, but the new tone breaks at sample " +
                         std::to_string(best.bestBreak) + " (" + Ms(best.bestBreak) + " ms)" +
                         DescribeBreak(s.rec, run, best.bestBreak, s.end);
        AddMismatches(result, s.rec, run, best.bestBreak, s.end);
        stretch.explained = FollowableBreak(s.rec, run, best.bestBreak, s.end);
        if (stretch.explained) {
            // What CheckTone keeps of the change when it follows the break.
            stretch.changedBeforeBreak = true;
            result.changeAt = best.bestBorder;
            result.firstDifference = m;
            if (s.OldCursor(best.bestBorder) >= n1) {
                stretch.staleAt = best.bestBorder;
            }
        }
        return;
    }
    const TableRun oldRun = s.OldRun();
    const std::string oldBreak = DescribeBreak(s.rec, oldRun, m, s.end);
    if (!oldBreak.empty()) {
        result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                         std::to_string(m) + " (" + Ms(m) + " ms)" + oldBreak;
        AddMismatches(result, s.rec, oldRun, m, s.end);
        stretch.explained = FollowableBreak(s.rec, oldRun, m, s.end);
        return;
    }
    result.failure = "the change from " + Setting(request.expect) + " to " +
                     Setting(*request.changeTo) + " at sample " + std::to_string(m) + " (" + Ms(m) +
                     " ms) does not continue the slot cursor";
    if (!mixFailure.empty()) {
        result.failure += ": " + mixFailure;
    }
    const std::size_t c = s.OldCursor(m);
    const TableRun expected = c < n1 ? TableRun{&newTable, m, c} : TableRun{&newTable, m, 0};
    AddMismatches(result, s.rec, expected, m, s.end);
}

StretchResult CheckStretch(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
                           const ToneCheckRequest &request) {
    StretchResult stretch;
    ToneCheckResult &result = stretch.result;
    result.toneStart = start;
    const AlignedStretch s = Align(rec, start, end, request.expect);
    result.startSlot = static_cast<std::uint32_t>(s.offset);
    result.firstDifference = s.m;
    result.checkedUntil = end;
    if (s.m == end) {
        result.ok = !request.changeTo;
        result.changeMissing = request.changeTo.has_value();
        if (request.changeTo) {
            result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                             std::to_string(end);
        }
        return stretch;
    }
    if (!request.changeTo) {
        JudgeBreakOfOneTable(stretch, s, request);
        return stretch;
    }
    const std::vector<std::int16_t> newTable = PeriodFor(*request.changeTo);
    const std::size_t n0 = s.oldTable.size();
    const std::size_t lookBack = start + 2 * n0 < s.m ? s.m - 2 * n0 : start;
    const CleanSwitch best = FindCleanSwitch(s, newTable, lookBack);
    stretch.staleAt = best.staleAt;
    std::optional<std::size_t> changeAt = best.changeAt;
    std::string mixFailure;
    if (!changeAt) {
        changeAt = FollowMixedRefill(s, newTable, lookBack, mixFailure);
    }
    if (!changeAt) {
        JudgeFailedChange(stretch, s, request, newTable, best, mixFailure);
        return stretch;
    }
    result.changeAt = changeAt;
    result.mixedSamples = *changeAt > s.m ? *changeAt - s.m : 0;
    result.checkedUntil = end;
    result.ok = true;
    return stretch;
}

}  // namespace

namespace {

// How many zero samples the recording holds from `at` on, at most `max`.
std::size_t ZerosFrom(std::span<const std::int16_t> rec, std::size_t at, std::size_t max) {
    std::size_t n = 0;
    while (at + n < rec.size() && n < max && rec[at + n] == 0) {
        ++n;
    }
    return n;
}

struct ToldBreak {
    std::size_t position;
    std::string kind;  // BreakKindName's, or "due", "silence", "unknown"
    std::size_t size;
};

// The breaks that one check found before it stopped, as dropouts (two or
// more zero samples: the output ran dry) or breaks of the tone.
void SortBreaks(std::span<const std::int16_t> rec, const ToneCheckResult &r,
                std::vector<ToldBreak> &breaks, std::vector<ToldBreak> &dropouts) {
    const bool failed = !r.ok && !r.hidden;
    for (const ToneBreak &b : r.breaks) {
        // A failed check reports what lies past the point where it stopped
        // too; the next one, from that point, reports it again.
        if (failed && b.position >= r.checkedUntil) {
            continue;
        }
        std::size_t zeros = 0;
        bool cut = false;  // the check gives the length of the silences it cut out
        for (const auto &[at, length] : r.dropouts) {
            if (at == b.position) {
                zeros = length;
                cut = true;
            }
        }
        if (!cut) {
            zeros = b.kind == BreakKind::Silence ? b.size : ZerosFrom(rec, b.position, 12000);
        }
        std::string kind = BreakKindName(b.kind);
        if (zeros >= 2) {
            dropouts.push_back({b.position, kind == "silence" ? "due" : kind, zeros});
        } else {
            breaks.push_back({b.position, kind, b.size});
        }
    }
}

// Distance of a break from the nearest dropout within 250 ms of it
// (negative before its start), when there is one: a re-sync of wine's.
std::optional<long long> NearestDropout(const ToldBreak &b,
                                        const std::vector<ToldBreak> &dropouts) {
    constexpr long long kWindow = kSampleRate / 4;
    std::optional<long long> near;
    if (b.kind == "silence" || b.kind == "unknown") {
        return near;
    }
    const auto abs = [](long long x) { return x < 0 ? -x : x; };
    for (const ToldBreak &d : dropouts) {
        const auto at = static_cast<long long>(d.position);
        const auto end = at + static_cast<long long>(d.size);
        const auto pos = static_cast<long long>(b.position);
        const long long gap = pos >= end ? pos - end : pos - at;
        if (gap <= kWindow && gap >= -kWindow && (!near || abs(gap) < abs(*near))) {
            near = gap;
        }
    }
    return near;
}

}  // namespace

std::string TellToneBreaks(std::span<const std::int16_t> rec, std::size_t from, std::size_t to,
                           const ToneSetting &expect) {
    std::size_t checked = from;
    std::optional<std::size_t> start;
    std::vector<ToldBreak> breaks, dropouts;
    for (std::size_t runs = 1; from < to && runs <= 200; ++runs) {
        ToneCheckRequest request;
        request.from = from;
        request.to = to;
        request.expect = expect;
        request.allowDropouts = request.allowBreaks = 1000000;
        const ToneCheckResult r = CheckTone(rec, request);
        if (runs == 1) {
            start = r.toneStart;
        }
        if (r.checkedUntil <= from) {
            // No tone from here to `to`: said by tone_start when it is the
            // first stretch, by the break before it otherwise.
            if (runs == 1) {
                start.reset();
            }
            break;
        }
        checked = r.checkedUntil;
        SortBreaks(rec, r, breaks, dropouts);
        if (r.ok || r.hidden) {
            break;
        }
        // The check goes on 10 ms after a break it cannot follow.
        const std::size_t zeros = ZerosFrom(rec, r.checkedUntil, kSampleRate * 10);
        breaks.push_back(
            {r.checkedUntil, zeros >= 2 ? "silence" : "unknown", zeros >= 2 ? zeros : 0});
        from = r.checkedUntil + zeros + kSampleRate / 100;
    }
    std::string tone, resync;
    std::size_t toneBreaks = 0, resyncs = 0;
    for (const ToldBreak &b : breaks) {
        const std::string text =
            std::to_string(b.position) + "," + b.kind + "," + std::to_string(b.size);
        if (const auto near = NearestDropout(b, dropouts)) {
            resync += "resync=" + text + "," + std::to_string(*near) + "\n";
            ++resyncs;
        } else {
            tone += "tone_break=" + text + "\n";
            ++toneBreaks;
        }
    }
    std::string text = "tone_start=" + (start ? std::to_string(*start) : "") + "\n" +
                       "checked_until=" + std::to_string(checked) + "\n" +
                       "tone_breaks=" + std::to_string(toneBreaks) + "\n" + tone +
                       "dropouts=" + std::to_string(dropouts.size()) + "\n";
    for (const ToldBreak &d : dropouts) {
        text += "dropout=" + std::to_string(d.position) + "," + std::to_string(d.size) + "," +
                d.kind + "\n";
    }
    return text + "resyncs=" + std::to_string(resyncs) + "\n" + resync;
}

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
