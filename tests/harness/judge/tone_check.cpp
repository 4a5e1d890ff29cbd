// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// tone_check: checks a raw s16le mono 44.1 kHz recording of the program
// against the engine's own period tables. Exit 0 when the recording holds
// what was expected, 1 when it does not, 2 on a usage error, 3 when a break
// of the output hides the change (with --allow-breaks): no verdict.
//
//   tone_check --file REC [--from-second S | --from-sample N]
//              [--to-second S | --to-sample N] --expect F,A,SHAPE
//              [--change-to F,A,SHAPE [--change-within FROM,UNTIL]]
//              [--then-silence] [--allow-dropouts N] [--allow-breaks N]
//   tone_check --file REC [--from-sample N] --first-sound
//   tone_check --file REC [--from-sample N] [--to-sample N] --silence-runs MIN
//   tone_check --file REC --from-sample N --to-sample N --expect F,A,SHAPE
//              --tell-breaks
// --silence-runs lists the runs of MIN or more zero samples (a gap in any
// tone): exit 0 when there is none, 1 when there are. --tell-breaks follows
// every break to the end and tells each as the sound path's or the
// program's (TellToneBreaks): exit 0, the verdict is the caller's.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/harness/judge/tone_analysis.h"

namespace {

int Usage(const std::string &why) {
    std::cerr
        << "tone_check: " << why << "\n"
        << "usage: tone_check --file REC [--from-second S|--from-sample N]\n"
           "                  [--to-second S|--to-sample N] --expect F,A,SHAPE\n"
           "                  [--change-to F,A,SHAPE [--change-within FROM,UNTIL]]\n"
           "                  [--then-silence] [--allow-dropouts N] [--allow-breaks N]\n"
           "       tone_check --file REC [--from-sample N] --first-sound\n"
           "       tone_check --file REC [--from-sample N] [--to-sample N] --silence-runs MIN\n"
           "       tone_check --file REC --from-sample N --to-sample N --expect F,A,SHAPE\n"
           "                  --tell-breaks\n";
    return 2;
}

bool ParseSize(const std::string &text, std::size_t &value) {
    char *end = nullptr;
    // Digits only: strtoull would take a sign and wrap a negative number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') {
        return false;
    }
    value = static_cast<std::size_t>(parsed);
    return true;
}

bool ParseSeconds(const std::string &text, std::size_t &samples) {
    char *end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(seconds >= 0) || !std::isfinite(seconds)) {
        return false;
    }
    // Past any recording: the end, without an overflowing conversion.
    const double position = seconds * kSampleRate;
    samples = position >= 1e18 ? SIZE_MAX : static_cast<std::size_t>(position);
    return true;
}

bool ParsePair(const std::string &text, std::size_t &first, std::size_t &second) {
    const std::size_t comma = text.find(',');
    return comma != std::string::npos && ParseSize(text.substr(0, comma), first) &&
           ParseSize(text.substr(comma + 1), second);
}

}  // namespace

int main(int argc, char **argv) {
    std::string file;
    ToneCheckRequest request;
    bool haveExpect = false, firstSound = false, tellBreaks = false;
    std::size_t silenceMinRun = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--then-silence") {
            request.thenSilence = true;
            continue;
        }
        if (arg == "--first-sound") {
            firstSound = true;
            continue;
        }
        if (arg == "--tell-breaks") {
            tellBreaks = true;
            continue;
        }
        if (i + 1 >= argc) {
            return Usage("missing value after " + arg);
        }
        const std::string value = argv[++i];
        bool good = true;
        if (arg == "--file") {
            file = value;
        } else if (arg == "--from-second") {
            good = ParseSeconds(value, request.from);
        } else if (arg == "--from-sample") {
            good = ParseSize(value, request.from);
        } else if (arg == "--to-second") {
            good = ParseSeconds(value, request.to);
        } else if (arg == "--to-sample") {
            good = ParseSize(value, request.to);
        } else if (arg == "--expect") {
            good = haveExpect = ParseToneSetting(value, request.expect);
        } else if (arg == "--change-to") {
            ToneSetting setting;
            good = ParseToneSetting(value, setting);
            request.changeTo = setting;
        } else if (arg == "--allow-dropouts") {
            good = ParseSize(value, request.allowDropouts);
        } else if (arg == "--allow-breaks") {
            good = ParseSize(value, request.allowBreaks);
        } else if (arg == "--silence-runs") {
            good = ParseSize(value, silenceMinRun) && silenceMinRun > 0;
        } else if (arg == "--change-within") {
            good = ParsePair(value, request.changeFrom, request.changeUntil);
        } else {
            return Usage("unknown option " + arg);
        }
        if (!good) {
            return Usage("bad value for " + arg + ": " + value);
        }
    }
    if (tellBreaks && !haveExpect) {
        return Usage("--tell-breaks needs --expect");
    }
    if (file.empty() || (!haveExpect && !firstSound && silenceMinRun == 0)) {
        return Usage("--file and --expect (or --first-sound, or --silence-runs) are required");
    }

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "tone_check: cannot read " << file << "\n";
        return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }

    if (firstSound) {
        const auto found = FirstSound(samples, request.from);
        if (!found) {
            std::cout << "FAIL: silence from sample " << request.from << " to the end ("
                      << samples.size() << ")\n";
            return 1;
        }
        std::cout << "first_sound=" << *found << "\n";
        return 0;
    }

    if (silenceMinRun > 0) {
        const auto runs = FindSilenceRuns(samples, request.from, request.to, silenceMinRun);
        const std::size_t end = std::min(request.to, samples.size());
        std::size_t longest = 0, total = 0;
        for (const SilenceRun &run : runs) {
            longest = std::max(longest, run.length);
            total += run.length;
        }
        std::cout << "scanned=" << (end > request.from ? end - request.from : 0) << "\n"
                  << "silence_runs=" << runs.size() << "\nlongest=" << longest
                  << "\ntotal=" << total << "\n";
        // The first ten, with their time in the recording.
        for (std::size_t i = 0; i < runs.size() && i < 10; ++i) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f",
                          static_cast<double>(runs[i].from) / kSampleRate);
            std::cout << "silence_run=" << runs[i].from << "," << runs[i].length << " (" << seconds
                      << " s)\n";
        }
        if (request.to != SIZE_MAX && samples.size() < request.to) {
            std::cout << "recording_end=" << samples.size() << "\n";
        }
        return runs.empty() ? 0 : 1;
    }

    if (tellBreaks) {
        std::cout << TellToneBreaks(samples, request.from, request.to, request.expect);
        return 0;
    }

    const ToneCheckResult result = CheckTone(samples, request);
    std::cout << DescribeToneCheck(result);
    return result.ok ? 0 : result.hidden ? 3 : 1;
}
