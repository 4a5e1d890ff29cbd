// Generator dialog procedure. The two field texts are the settings: every
// step or shape command reads both, applies the step, wraps the amplitude,
// clamps the frequency, writes both back and rebuilds the period table.
#include "ui/generator_dialog.h"

#include <cstdint>

#include "engine/period_table.h"
#include "resources/resource.h"
#include "ui/field_number.h"

std::atomic<HWND> statusLine{nullptr};
std::atomic<HWND> statusDialog{nullptr};

const char kCreditsLine[] = "TAVREK tone generator - 16-bit mono, 44100 Hz";

namespace {

constexpr int kTextSize = 100;

// "1000 Гц" with the unit as its two Windows-1251 bytes.
constexpr char kStartFrequency[] = "1000 \xC3\xF6";
constexpr char kStartAmplitude[] = "50 %";
constexpr char kFrequencyFormat[] = "%u \xC3\xF6";
constexpr char kAmplitudeFormat[] = "%u %%";

// Field arithmetic wraps in 32 bits, like the digits themselves.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t ReadField(HWND dialog, int id, char *text) {
    text[0] = '\0';
    GetWindowTextA(GetDlgItem(dialog, id), text, kTextSize);
    text[kTextSize - 1] = '\0';
    return ReadFieldNumber(text, kTextSize - 1);
}

INT_PTR OnInitDialog(HWND dialog) {
    SetWindowTextA(GetDlgItem(dialog, IDC_AMPLITUDE), kStartAmplitude);
    SetWindowTextA(GetDlgItem(dialog, IDC_FREQUENCY), kStartFrequency);
    statusDialog.store(dialog, std::memory_order_relaxed);
    statusLine.store(GetDlgItem(dialog, IDC_STATUS), std::memory_order_relaxed);
    SetWindowTextA(statusLine.load(std::memory_order_relaxed), kCreditsLine);
    return 1;
}

INT_PTR OnCommand(HWND dialog, WORD id, char *text) {
    std::int32_t amplitude = ReadField(dialog, IDC_AMPLITUDE, text);
    std::int32_t frequency = ReadField(dialog, IDC_FREQUENCY, text);

    switch (id) {
    case IDOK:
    case IDCANCEL:
        EndDialog(dialog, id);
        return 1;
    case IDC_FREQUENCY_PLUS_1000:
        frequency = WrappingAdd(frequency, 1000);
        break;
    case IDC_FREQUENCY_PLUS_100:
        frequency = WrappingAdd(frequency, 100);
        break;
    case IDC_FREQUENCY_PLUS_10:
        frequency = WrappingAdd(frequency, 10);
        break;
    case IDC_FREQUENCY_PLUS_1:
        frequency = WrappingAdd(frequency, 1);
        break;
    case IDC_FREQUENCY_MINUS_1000:
        frequency = WrappingAdd(frequency, -1000);
        break;
    case IDC_FREQUENCY_MINUS_100:
        frequency = WrappingAdd(frequency, -100);
        break;
    case IDC_FREQUENCY_MINUS_10:
        frequency = WrappingAdd(frequency, -10);
        break;
    case IDC_FREQUENCY_MINUS_1:
        frequency = WrappingAdd(frequency, -1);
        break;
    case IDC_AMPLITUDE_PLUS_10:
        amplitude = WrappingAdd(amplitude, 10);
        break;
    case IDC_AMPLITUDE_PLUS_1:
        amplitude = WrappingAdd(amplitude, 1);
        break;
    case IDC_AMPLITUDE_MINUS_10:
        amplitude = WrappingAdd(amplitude, -10);
        break;
    case IDC_AMPLITUDE_MINUS_1:
        amplitude = WrappingAdd(amplitude, -1);
        break;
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

    // The amplitude wraps to the opposite end; the frequency is clamped.
    if (amplitude > 100) {
        amplitude = 0;
    } else if (amplitude < 0) {
        amplitude = 100;
    }
    wsprintfA(text, kAmplitudeFormat, static_cast<unsigned>(amplitude));
    SetWindowTextA(GetDlgItem(dialog, IDC_AMPLITUDE), text);

    if (frequency < 1) {
        frequency = 1;
    } else if (frequency > 22050) {
        frequency = 22050;
    }
    wsprintfA(text, kFrequencyFormat, static_cast<unsigned>(frequency));
    SetWindowTextA(GetDlgItem(dialog, IDC_FREQUENCY), text);

    BuildPeriodTable(frequency, amplitude);
    return 0;
}

}  // namespace

INT_PTR CALLBACK GeneratorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Each call has its own buffer: writing a field re-enters this procedure
    // through the field's change notification.
    char text[kTextSize];
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam), text);
    case WM_STATUS_TEXT:
        SetWindowTextA(statusLine.load(std::memory_order_relaxed),
                       reinterpret_cast<LPCSTR>(lParam));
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
    PostMessageA(dialog, WM_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(text));
}
