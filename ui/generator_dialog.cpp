// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Generator dialog procedure. The two field texts are the settings: every
// step or shape command reads both, applies the step, wraps the amplitude,
// clamps the frequency, writes both back and rebuilds the period table.
#include "ui/generator_dialog.h"

#include <cstddef>
#include <cstdint>

#include "engine/format.h"
#include "engine/period_table.h"
#include "resources/resource.h"
#include "ui/control_names.h"
#include "ui/field_number.h"

std::atomic<HWND> statusLine{nullptr};
std::atomic<HWND> statusDialog{nullptr};
std::atomic<const char *> statusText{nullptr};

namespace {

constexpr int kTextSize = 100;

// A wide text of the platform's WCHAR type from a UTF-16 literal.
template <std::size_t N>
struct WideText {
    WCHAR text[N];
};
template <std::size_t N>
constexpr WideText<N> Wide(const char16_t (&literal)[N]) {
    WideText<N> wide{};
    for (std::size_t i = 0; i < N; ++i) {
        wide.text[i] = static_cast<WCHAR>(literal[i]);
    }
    return wide;
}

// The field texts travel as UTF-16, so that "Гц" (U+0413 U+0446) shows
// whatever the system's 8-bit code page is.
constexpr auto kStartFrequency = Wide(u"1000 \u0413\u0446");
constexpr auto kStartAmplitude = Wide(u"50 %");
constexpr auto kFrequencyFormat = Wide(u"%u \u0413\u0446");
constexpr auto kAmplitudeFormat = Wide(u"%u %%");

// Field arithmetic wraps in 32 bits, like the digits themselves.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// At most 99 UTF-16 units of the field take part; each becomes the byte that
// the number rule reads (FieldByte).
std::int32_t ReadField(HWND dialog, int id, WCHAR *text) {
    text[0] = 0;
    GetWindowTextW(GetDlgItem(dialog, id), text, kTextSize);
    text[kTextSize - 1] = 0;
    char bytes[kTextSize];
    int i = 0;
    for (; text[i] != 0; ++i) {
        bytes[i] = FieldByte(static_cast<std::uint32_t>(text[i]));
    }
    bytes[i] = '\0';
    return ReadFieldNumber(bytes, kTextSize - 1);
}

INT_PTR OnInitDialog(HWND dialog) {
    SetWindowTextW(GetDlgItem(dialog, IDC_AMPLITUDE), kStartAmplitude.text);
    SetWindowTextW(GetDlgItem(dialog, IDC_FREQUENCY), kStartFrequency.text);
    statusDialog.store(dialog, std::memory_order_relaxed);
    statusLine.store(GetDlgItem(dialog, IDC_STATUS), std::memory_order_relaxed);
    SetWindowTextA(statusLine.load(std::memory_order_relaxed), kCreditsLine);
    // Names for screen readers that the template's layout cannot give.
    AnnotateControls(dialog, IDD_GENERATOR);
    return 1;
}

// The step buttons: which field each one changes, and by how much.
enum class Field { Frequency, Amplitude };
struct Step {
    WORD id;
    Field field;
    std::int32_t step;
};
constexpr Step kSteps[] = {
    {IDC_FREQUENCY_PLUS_1000, Field::Frequency, 1000},
    {IDC_FREQUENCY_PLUS_100, Field::Frequency, 100},
    {IDC_FREQUENCY_PLUS_10, Field::Frequency, 10},
    {IDC_FREQUENCY_PLUS_1, Field::Frequency, 1},
    {IDC_FREQUENCY_MINUS_1000, Field::Frequency, -1000},
    {IDC_FREQUENCY_MINUS_100, Field::Frequency, -100},
    {IDC_FREQUENCY_MINUS_10, Field::Frequency, -10},
    {IDC_FREQUENCY_MINUS_1, Field::Frequency, -1},
    {IDC_AMPLITUDE_PLUS_10, Field::Amplitude, 10},
    {IDC_AMPLITUDE_PLUS_1, Field::Amplitude, 1},
    {IDC_AMPLITUDE_MINUS_10, Field::Amplitude, -10},
    {IDC_AMPLITUDE_MINUS_1, Field::Amplitude, -1},
};

const Step *FindStep(WORD id) {
    for (const Step &step : kSteps) {
        if (step.id == id) {
            return &step;
        }
    }
    return nullptr;
}

INT_PTR OnCommand(HWND dialog, WORD id, WCHAR *text) {
    std::int32_t amplitude = ReadField(dialog, IDC_AMPLITUDE, text);
    std::int32_t frequency = ReadField(dialog, IDC_FREQUENCY, text);

    if (const Step *step = FindStep(id)) {
        std::int32_t &field = step->field == Field::Frequency ? frequency : amplitude;
        field = WrappingAdd(field, step->step);
    } else {
        switch (id) {
        case IDOK:
        case IDCANCEL:
            EndDialog(dialog, id);
            return 1;
        case IDC_SHAPE_SINE:
            waveShape = Sine;
            break;
        case IDC_SHAPE_SQUARE:
            waveShape = Square;
            break;
        case IDC_SHAPE_RAMP:
            waveShape = Ramp;
            break;
        default:
            // Field notifications and every id the table does not list.
            return 1;
        }
    }

    // The amplitude wraps to the opposite end; the frequency is clamped.
    if (amplitude > kMaxAmplitudePercent) {
        amplitude = kMinAmplitudePercent;
    } else if (amplitude < kMinAmplitudePercent) {
        amplitude = kMaxAmplitudePercent;
    }
    wsprintfW(text, kAmplitudeFormat.text, static_cast<unsigned>(amplitude));
    SetWindowTextW(GetDlgItem(dialog, IDC_AMPLITUDE), text);

    if (frequency < kMinFrequencyHz) {
        frequency = kMinFrequencyHz;
    } else if (frequency > kMaxFrequencyHz) {
        frequency = kMaxFrequencyHz;
    }
    wsprintfW(text, kFrequencyFormat.text, static_cast<unsigned>(frequency));
    SetWindowTextW(GetDlgItem(dialog, IDC_FREQUENCY), text);

    BuildPeriodTable(frequency, amplitude);
    return 0;
}

}  // namespace

INT_PTR CALLBACK GeneratorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // Each call has its own buffer: writing a field re-enters this procedure
    // through the field's change notification.
    WCHAR text[kTextSize];
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam), text);
    case WM_STATUS_TEXT:
        // Any process can post this message: its parameters are never looked
        // at. The text is the one the tick left here, if it has left one.
        if (const char *status = statusText.load(std::memory_order_acquire)) {
            SetWindowTextA(statusLine.load(std::memory_order_relaxed), status);
        }
        return 1;
    default:
        return 0;
    }
}

void PostStatusText(const char *text) {
    HWND dialog = statusDialog.load(std::memory_order_relaxed);
    if (dialog == nullptr) {
        return;
    }
    statusText.store(text, std::memory_order_release);
    PostMessageA(dialog, WM_STATUS_TEXT, 0, 0);
}
