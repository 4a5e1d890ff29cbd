// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// SDL_AUDIODRIVER as SDL 2 reads it: our PulseAudio client serves exactly the
// values for which SDL would try its PulseAudio driver first.
#include "platform/linux/audio_driver_request.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using audiostream::DriverRequest;

// The drivers of Debian's SDL 2 build.
constexpr std::array<std::string_view, 7> kDebianDrivers{"pulseaudio", "alsa", "pipewire", "sndio",
                                                         "dsp",        "disk", "dummy"};

struct Case {
    const char *value;
    DriverRequest expected;
};

class DriverRequestTest : public ::testing::TestWithParam<Case> {};

TEST_P(DriverRequestTest, ReadsTheValueAsSdlDoes) {
    const Case &c = GetParam();
    EXPECT_EQ(audiostream::ReadDriverRequest(c.value, kDebianDrivers), c.expected)
        << "SDL_AUDIODRIVER=" << (c.value != nullptr ? c.value : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Values, DriverRequestTest,
    ::testing::Values(
        Case{nullptr, DriverRequest::None}, Case{"", DriverRequest::None},
        Case{"pulseaudio", DriverRequest::PulseAudio}, Case{"pulse", DriverRequest::PulseAudio},
        Case{"PulseAudio", DriverRequest::PulseAudio}, Case{"PULSE", DriverRequest::PulseAudio},
        Case{"pulseaudio,alsa", DriverRequest::PulseAudio},
        Case{",pulseaudio", DriverRequest::PulseAudio},
        Case{"nosuch,pulse", DriverRequest::PulseAudio}, Case{"pipewire", DriverRequest::Other},
        Case{"alsa,pulseaudio", DriverRequest::Other}, Case{"dummy", DriverRequest::Other},
        Case{"pulseaudi", DriverRequest::Other}, Case{"pulseaudio ", DriverRequest::Other},
        Case{"nosuch", DriverRequest::Other}));

// A build of SDL without a PulseAudio driver never hands PulseAudio to our
// client on SDL's behalf: SDL would pass the name over.
TEST(DriverRequest, NameOfADriverSdlLacksIsPassedOver) {
    constexpr std::array<std::string_view, 2> withoutPulse{"alsa", "dummy"};
    EXPECT_EQ(audiostream::ReadDriverRequest("pulseaudio,dummy", withoutPulse),
              DriverRequest::Other);
}

}  // namespace
