// Recording analysis against the engine's period tables. The model of what
// the device may play comes from the refill: one slot per sample, the slot
// cursor advancing by one and wrapping at the period length, carried across
// rebuilds of the table without rescaling.
#include "tools/sys/tone_analysis.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::size_t kHalf = 22050;  // samples one refill writes
constexpr std::size_t kMaxMismatches = 8;
// Dropouts of the output path are short: shorter or longer runs of silence
// are faults of the tone. A refill that misses a half leaves far longer ones.
constexpr std::size_t kMinDropout = 64;
constexpr std::size_t kMaxDropout = 11025;  // 250 ms
constexpr double kSamplesPerMs = 44.1;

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

// What a break at `at` looks like: silence longer than the table holds
// (the output ran dry), or the tone going on at another slot of its period
// than the one due (samples lost or repeated, or the phase restarted).
std::string DescribeBreak(std::span<const std::int16_t> rec, const TableRun &run, std::size_t at,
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
    const std::size_t due = (run.slot + (at - run.from)) % n;
    // Said as the smaller of the two readings: samples lost or repeated.
    const auto jump = [&](std::size_t slot) {
        const std::size_t ahead = (slot + n - due) % n;
        const std::string where = "the tone goes on at slot " + std::to_string(slot) +
                                  " of its period where slot " + std::to_string(due) + " was due";
        if (ahead <= n - ahead) {
            return Samples(ahead) + " missing there (" + where + ")";
        }
        return Samples(n - ahead) + " too many there (" + where + ")";
    };
    std::size_t zeros = 0;
    while (at + zeros < end && rec[at + zeros] == 0) {
        ++zeros;
    }
    if (zeros > LongestZeroRun(*run.table) && at + zeros < end) {
        const std::string silence = ": " + Samples(zeros) + " (" + Ms(zeros) + " ms) of silence";
        const auto slot = slotFrom(at + zeros);
        if (slot && *slot == due) {
            return silence + ", after which the tone goes on where it stopped (the output ran dry)";
        }
        if (slot) {
            return silence + ", after which " + jump(*slot);
        }
        return silence;
    }
    const auto slot = slotFrom(at);
    if (slot && *slot != due) {
        return ": " + jump(*slot);
    }
    return "";
}

// Slot cursor states of the refill while one tick overlaps a rebuild: the
// cursor, and whether the tick has taken up the new period length yet.
struct CursorState {
    std::size_t cursor;
    bool newLength;
    bool operator==(const CursorState &) const = default;
};

}  // namespace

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
    if (parsed.frequency < 1 || parsed.frequency > 22050 || parsed.amplitude < 0 ||
        parsed.amplitude > 100) {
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

namespace {

// The check of one stretch of tone without dropouts, from `start` (a sample
// that is not silent) to `end`.
ToneCheckResult CheckStretch(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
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
    const std::size_t dropoutCount = dropouts.size() + (tailDropout ? 1 : 0);
    if (dropoutCount > request.allowDropouts) {
        result.toneStart = *start;
        result.dropouts = dropouts;
        if (tailDropout) {
            result.dropouts.push_back(*tailDropout);
        }
        result.failure = std::to_string(dropoutCount) +
                         " dropouts (silence where the tone should go on), more than the " +
                         std::to_string(request.allowDropouts) + " allowed";
        return result;
    }

    std::optional<ToneCheckResult> changed;
    std::size_t stretchStart = *start;
    for (std::size_t i = 0; i <= dropouts.size(); ++i) {
        const std::size_t stretchEnd = i < dropouts.size() ? dropouts[i].first : end;
        ToneCheckRequest part = request;
        if (changed) {
            part.expect = *request.changeTo;
            part.changeTo.reset();
        }
        ToneCheckResult r = CheckStretch(rec, stretchStart, stretchEnd, part);
        const bool changeLater = part.changeTo && r.changeMissing && i < dropouts.size();
        if (!r.ok && !changeLater) {
            r.toneStart = *start;
            r.dropouts = dropouts;
            r.silenceFrom = silenceFrom;
            return r;
        }
        if (i == 0) {
            result = r;
        }
        if (part.changeTo && r.ok) {
            changed = r;
        }
        if (i < dropouts.size()) {
            stretchStart = dropouts[i].first + dropouts[i].second;
        }
    }
    result.failure.clear();
    result.toneStart = *start;
    result.checkedUntil = end;
    result.dropouts = dropouts;
    if (tailDropout) {
        result.dropouts.push_back(*tailDropout);
    }
    result.silenceFrom = silenceFrom;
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

ToneCheckResult CheckStretch(std::span<const std::int16_t> rec, std::size_t start, std::size_t end,
                             const ToneCheckRequest &request) {
    ToneCheckResult result;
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
            return result;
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
        return result;
    }

    if (m == end) {
        result.checkedUntil = end;
        result.changeMissing = true;
        result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                         std::to_string(end);
        return result;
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
    std::size_t bestBreak = 0;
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
            if (broke == end) {
                changeAt = b;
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
            return result;
        }
        // A break of the old tone that is not a change at all.
        const TableRun oldRun{&oldTable, start, offset};
        const std::string oldBreak = DescribeBreak(rec, oldRun, m, end);
        if (!oldBreak.empty()) {
            result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                             std::to_string(m) + " (" + Ms(m) + " ms)" + oldBreak;
            AddMismatches(result, rec, oldRun, m, end);
            return result;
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
        return result;
    }

    result.changeAt = changeAt;
    result.mixedSamples = *changeAt > m ? *changeAt - m : 0;
    result.checkedUntil = end;
    result.ok = true;
    return result;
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
    if (r.silenceFrom) {
        line("silence_from", *r.silenceFrom);
        text += "silence_from_ms=" + Ms(*r.silenceFrom) + "\n";
    }
    if (r.ok) {
        return text + "OK\n";
    }
    text += "FAIL: " + r.failure + "\n";
    for (const ToneMismatch &m : r.mismatches) {
        text += "  sample " + std::to_string(m.position) + " (" + Ms(m.position) +
                " ms): expected " + std::to_string(m.expected) + ", heard " +
                std::to_string(m.heard) + "\n";
    }
    return text;
}
