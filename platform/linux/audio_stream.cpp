// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// What the backends share of their dealings with the sound server: how long
// a call may wait for it, and how a failure is told on stderr.
#include "platform/linux/audio_stream.h"

#include <atomic>
#include <cstdio>

namespace {

// A stream has opened in this run: from then on the short limit holds.
std::atomic<bool> openedOnce{false};

}  // namespace

int audiostream::ServerReplyLimitMs() {
    return openedOnce.load() ? kServerReplyLimitMs : kServerFirstReplyLimitMs;
}

void audiostream::NoteStreamOpened() {
    openedOnce = true;
}

void audiostream::ReportFailure(FailureReport &report, const std::string &text) {
    if (!report.said.exchange(true)) {
        std::fprintf(stderr, "tavrek: %s\n", text.c_str());
    }
}

bool audiostream::EndFailures(FailureReport &report) {
    return report.said.exchange(false);
}
