// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// What an icon or cursor handle is on Linux: a pointer to a record that lives
// for the whole run and holds the icon group's decoded images. The Qt layer
// turns a handle into pictures with IconImages().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/resource_data.h"
#include "platform/winapi.h"

struct HICON__ {
    std::uint16_t groupId = 0;           // the icon group's resource id; 0 for the arrow cursor
    std::vector<res::IconImage> images;  // in the group's order (IDI_MAIN: 32 x 32, then 16 x 16)
};

namespace res {

// The decoded images behind a handle from LoadIconA; empty for a null handle
// and for the arrow cursor (the Qt layer then uses its default cursor).
std::span<const IconImage> IconImages(HICON icon);

// The program's resources, parsed once from the embedded .res (empty when it
// could not be parsed).
const std::vector<Entry> &ProgramEntries();

}  // namespace res
