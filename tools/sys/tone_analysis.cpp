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

void AddMismatches(ToneCheckResult &result, std::span<const std::int16_t> rec, std::size_t from,
                   std::size_t end, const std::vector<std::int16_t> &table,
                   std::size_t slotAtFrom) {
    const std::size_t n = table.size();
    for (std::size_t p = from; p < end && result.mismatches.size() < kMaxMismatches; ++p) {
        const int expected = table[(slotAtFrom + (p - from)) % n];
        if (rec[p] != expected) {
            result.mismatches.push_back({p, expected, rec[p]});
        }
    }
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
    result.toneStart = *start;

    // The final silence bounds the part that must hold the tone.
    if (request.thenSilence) {
        std::size_t last = end;
        while (last > *start && rec[last - 1] == 0) {
            --last;
        }
        if (last == end) {
            result.failure = "the tone does not stop: sample " + std::to_string(end - 1) +
                             " is still " + std::to_string(rec[end - 1]);
            return result;
        }
        result.silenceFrom = last;
        end = last;
    }

    const std::vector<std::int16_t> oldTable = PeriodFor(request.expect);
    const std::size_t n0 = oldTable.size();
    const auto [offset, matched] = AlignForward(rec, *start, end, oldTable);
    result.startSlot = static_cast<std::uint32_t>(offset);
    const auto oldCursor = [&, offset = offset](std::size_t p) {
        return (offset + (p - *start)) % n0;
    };
    std::size_t m = *start + matched;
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
        result.failure = "the tone (" + Setting(request.expect) + ") breaks at sample " +
                         std::to_string(m) + " (" + Ms(m) + " ms)";
        if (request.thenSilence) {
            result.failure += ", before the final silence at " + std::to_string(end);
        }
        AddMismatches(result, rec, m, end, oldTable, oldCursor(m));
        return result;
    }

    if (m == end) {
        result.checkedUntil = end;
        result.failure = "no change heard: " + Setting(request.expect) + " plays to sample " +
                         std::to_string(end);
        return result;
    }
    const std::vector<std::int16_t> newTable = PeriodFor(*request.changeTo);
    const std::size_t n1 = newTable.size();
    const auto [phase, cleanFrom] = AlignBackward(rec, *start, end, newTable);
    if (end - cleanFrom < std::min<std::size_t>(2 * n1, kHalf)) {
        result.failure = "after the change at sample " + std::to_string(m) + " (" + Ms(m) +
                         " ms) the recording does not settle on " + Setting(*request.changeTo);
        AddMismatches(result, rec, m, end, newTable, oldCursor(m) % n1);
        return result;
    }
    // The new table from position p on with the cursor at c, as the next
    // clean refill plays it: a cursor beyond the new period first copies its
    // stale slot (still the old table's), then starts the new period at 0.
    const auto cleanStartsAt = [&, phase = phase, cleanFrom = cleanFrom](std::size_t p,
                                                                         std::size_t c) {
        if (c < n1) {
            return p >= cleanFrom && (p + phase) % n1 == c;
        }
        const auto stale = SlotValue(oldTable, c);
        return p + 1 >= cleanFrom && stale && rec[p] == *stale && (p + 1 + phase) % n1 == 0;
    };

    std::optional<std::size_t> changeAt;
    // Clean switch at a half border: the old run up to p, the new one from p.
    for (std::size_t p = cleanFrom > *start ? cleanFrom - 1 : *start; p <= m && !changeAt; ++p) {
        if (cleanStartsAt(p, oldCursor(p))) {
            changeAt = p;
        }
    }
    // A refill that overlapped the rebuild: each sample of its half is the old
    // or the new slot at a cursor that goes on by one and wraps at the old
    // length or, from one moment on, at the new one.
    if (!changeAt) {
        std::vector<CursorState> states{{oldCursor(m), false}};
        std::size_t p = m;
        std::vector<CursorState> next;
        while (!changeAt) {
            for (const CursorState &s : states) {
                if (cleanStartsAt(p, s.cursor)) {
                    changeAt = p;
                    break;
                }
            }
            if (changeAt) {
                break;
            }
            if (p - m >= kHalf || p >= end) {
                result.failure = "the change from " + Setting(request.expect) + " to " +
                                 Setting(*request.changeTo) + " does not continue the slot cursor";
                if (p - m >= kHalf) {
                    result.failure +=
                        " within half a buffer (22050 samples) of sample " + std::to_string(m);
                }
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
                result.failure = "sample " + std::to_string(p) + " (" + Ms(p) +
                                 " ms) is neither the old nor the new table's slot at any "
                                 "cursor the refill can reach";
                break;
            }
            states.swap(next);
            ++p;
        }
    }
    if (!changeAt) {
        // Expected: the old cursor carried on into the new table.
        const std::size_t c = oldCursor(m);
        AddMismatches(result, rec, m, end, newTable, c < n1 ? c : 0);
        result.checkedUntil = m;
        return result;
    }

    result.changeAt = changeAt;
    result.mixedSamples = *changeAt > m ? *changeAt - m : 0;
    result.checkedUntil = end;
    const std::size_t heardAt = std::min(*changeAt, m);
    if (heardAt < request.changeFrom || *changeAt > request.changeUntil) {
        result.failure = "the change is heard at sample " + std::to_string(heardAt) + " (" +
                         Ms(heardAt) + " ms), outside samples " +
                         std::to_string(request.changeFrom) + " to " +
                         (request.changeUntil == SIZE_MAX ? std::string("the end")
                                                          : std::to_string(request.changeUntil));
        return result;
    }
    result.ok = true;
    return result;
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
