// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

#include "platform/linux/audio_driver_request.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

audiostream::DriverRequest audiostream::ReadDriverRequest(
    const char *value, std::span<const std::string_view> sdlDrivers) {
    if (value == nullptr || *value == '\0') {
        return DriverRequest::None;
    }
    std::string_view rest = value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (SameName(name, "pulse")) {
            name = "pulseaudio";
        }
        const auto known =
            std::find_if(sdlDrivers.begin(), sdlDrivers.end(),
                         [&](std::string_view driver) { return SameName(driver, name); });
        if (known == sdlDrivers.end()) {
            continue;  // SDL tries the next name
        }
        return SameName(*known, "pulseaudio") ? DriverRequest::PulseAudio : DriverRequest::Other;
    }
    return DriverRequest::Other;
}
