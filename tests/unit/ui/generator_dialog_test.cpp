// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The generator dialog procedure against the fake user interface: what each
// command reads, writes back and rebuilds, for the field texts a user can
// leave behind.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/period_table.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_user.h"
#include "ui/generator_dialog.h"

namespace {

const std::u16string kHz = u"\u0413\u0446";  // "Гц"

// A line of the fake's call log: the operation, the control's id, the text.
std::string Write(const char *operation, int id, const std::string &text) {
    return std::string(operation) + "(" + std::to_string(id) + "," + text + ")";
}

std::vector<std::int16_t> Snapshot() {
    std::vector<std::int16_t> out(kPeriodSlots);
    for (std::uint32_t i = 0; i < kPeriodSlots; ++i) {
        out[i] = PeriodSlot(i);
    }
    return out;
}

// Leaves a table no command of the cases below can produce, so that any
// rebuild is visible.
void SeedTable() {
    waveShape = Ramp;
    BuildPeriodTable(7, 33);
    waveShape = Sine;
}

std::vector<std::int16_t> ExpectedTable(WaveShape shape, int frequency, int amplitude) {
    const WaveShape saved = waveShape;
    SeedTable();
    waveShape = shape;
    BuildPeriodTable(frequency, amplitude);
    std::vector<std::int16_t> table = Snapshot();
    waveShape = saved;
    return table;
}

class GeneratorDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetCalls();
        fake::ResetUser();
        fake::User().dialogProc = GeneratorDlgProc;
        statusLine.store(nullptr);
        statusDialog.store(nullptr);
        statusText.store(nullptr);
        waveShape = Sine;
    }
    INT_PTR Command(WORD id, WORD code = BN_CLICKED) {
        return GeneratorDlgProc(fake::DialogHandle(), WM_COMMAND, MAKEWPARAM(id, code), 0);
    }
    std::vector<std::string> TextWrites() {
        std::vector<std::string> writes;
        for (const std::string &line : fake::Calls()) {
            if (line.rfind("SetWindowText", 0) == 0) {
                writes.push_back(line);
            }
        }
        return writes;
    }
};

TEST_F(GeneratorDialogTest, InitialisationWritesStartTextsAndRecordsStatusLine) {
    fake::User().dialogProc = nullptr;
    SeedTable();
    const auto before = Snapshot();
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0), 1);
    EXPECT_EQ(TextWrites(), (std::vector<std::string>{
                                Write("SetWindowTextW", IDC_AMPLITUDE, "50 %"),
                                Write("SetWindowTextW", IDC_FREQUENCY, "1000 " + Utf16ToUtf8(kHz)),
                                Write("SetWindowTextA", IDC_STATUS, kCreditsLine),
                            }));
    EXPECT_EQ(statusLine.load(), fake::ControlHandle(IDC_STATUS));
    EXPECT_EQ(Snapshot(), before);  // no rebuild, shape untouched
    EXPECT_EQ(waveShape, Sine);
    for (const char *c = kCreditsLine; *c; ++c) {
        EXPECT_LT(static_cast<unsigned char>(*c), 0x80) << "credits must be plain ASCII";
    }
}

struct CommandCase {
    const char *name;
    std::u16string amplitudeText;
    std::u16string frequencyText;
    WORD id;
    std::u16string amplitudeAfter;
    std::u16string frequencyAfter;
    WaveShape shapeAfter;
    int builtFrequency;
    int builtAmplitude;
};

class GeneratorCommandTest : public GeneratorDialogTest,
                             public ::testing::WithParamInterface<CommandCase> {};

TEST_P(GeneratorCommandTest, NormalisesWritesBothFieldsAndRebuilds) {
    const CommandCase &c = GetParam();
    fake::User().wideTexts[IDC_AMPLITUDE] = c.amplitudeText;
    fake::User().wideTexts[IDC_FREQUENCY] = c.frequencyText;
    const auto expected = ExpectedTable(c.shapeAfter, c.builtFrequency, c.builtAmplitude);
    SeedTable();
    fake::ResetCalls();

    EXPECT_EQ(Command(c.id), 0);

    EXPECT_EQ(TextWrites(),
              (std::vector<std::string>{
                  Write("SetWindowTextW", IDC_AMPLITUDE, Utf16ToUtf8(c.amplitudeAfter)),
                  Write("SetWindowTextW", IDC_FREQUENCY, Utf16ToUtf8(c.frequencyAfter)),
              }));
    EXPECT_EQ(waveShape, c.shapeAfter);
    EXPECT_EQ(Snapshot(), expected)
        << "table not rebuilt for " << c.builtFrequency << " Hz, " << c.builtAmplitude << " %";
    // Each field write re-entered the procedure once, and the nested calls
    // changed nothing of their own.
    EXPECT_EQ(fake::User().maxNestedDepth, 1);
    EXPECT_FALSE(fake::User().dialogEnded);
}

const std::u16string k98Blanks(98, u' ');  // the "1" is the 99th character

INSTANTIATE_TEST_SUITE_P(
    Commands, GeneratorCommandTest,
    ::testing::Values(
        CommandCase{"first_plus_one", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_PLUS_1, u"50 %",
                    u"1001 " + kHz, Sine, 1001, 50},
        CommandCase{"plus_1000", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_PLUS_1000, u"50 %",
                    u"2000 " + kHz, Sine, 2000, 50},
        CommandCase{"plus_100", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_PLUS_100, u"50 %",
                    u"1100 " + kHz, Sine, 1100, 50},
        CommandCase{"plus_10", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_PLUS_10, u"50 %",
                    u"1010 " + kHz, Sine, 1010, 50},
        CommandCase{"minus_1000", u"50 %", u"3000 " + kHz, IDC_FREQUENCY_MINUS_1000, u"50 %",
                    u"2000 " + kHz, Sine, 2000, 50},
        CommandCase{"minus_100", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_MINUS_100, u"50 %",
                    u"900 " + kHz, Sine, 900, 50},
        CommandCase{"minus_10", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_MINUS_10, u"50 %",
                    u"990 " + kHz, Sine, 990, 50},
        CommandCase{"minus_1", u"50 %", u"1000 " + kHz, IDC_FREQUENCY_MINUS_1, u"50 %",
                    u"999 " + kHz, Sine, 999, 50},
        CommandCase{"amp_plus_10", u"50 %", u"1000 " + kHz, IDC_AMPLITUDE_PLUS_10, u"60 %",
                    u"1000 " + kHz, Sine, 1000, 60},
        CommandCase{"amp_plus_1_wraps", u"100 %", u"1000 " + kHz, IDC_AMPLITUDE_PLUS_1, u"0 %",
                    u"1000 " + kHz, Sine, 1000, 0},
        CommandCase{"amp_95_plus_10_wraps_to_0", u"95 %", u"1000 " + kHz, IDC_AMPLITUDE_PLUS_10,
                    u"0 %", u"1000 " + kHz, Sine, 1000, 0},
        CommandCase{"amp_5_minus_10_wraps_to_100", u"5 %", u"1000 " + kHz, IDC_AMPLITUDE_MINUS_10,
                    u"100 %", u"1000 " + kHz, Sine, 1000, 100},
        CommandCase{"amp_0_minus_1_wraps_to_100", u"0 %", u"1000 " + kHz, IDC_AMPLITUDE_MINUS_1,
                    u"100 %", u"1000 " + kHz, Sine, 1000, 100},
        CommandCase{"freq_clamps_high", u"50 %", u"22050 " + kHz, IDC_FREQUENCY_PLUS_1000, u"50 %",
                    u"22050 " + kHz, Sine, 22050, 50},
        CommandCase{"freq_21500_plus_1000_clamps", u"50 %", u"21500 " + kHz,
                    IDC_FREQUENCY_PLUS_1000, u"50 %", u"22050 " + kHz, Sine, 22050, 50},
        CommandCase{"freq_500_minus_1000_clamps", u"50 %", u"500 " + kHz, IDC_FREQUENCY_MINUS_1000,
                    u"50 %", u"1 " + kHz, Sine, 1, 50},
        CommandCase{"freq_1_minus_1_clamps", u"50 %", u"1 " + kHz, IDC_FREQUENCY_MINUS_1, u"50 %",
                    u"1 " + kHz, Sine, 1, 50},
        CommandCase{"letters_read_as_zero", u"Sin", u"Sin", IDC_SHAPE_SINE, u"0 %", u"1 " + kHz,
                    Sine, 1, 0},
        CommandCase{"digits_deleted", u"50 %", u" " + kHz, IDC_SHAPE_SINE, u"50 %", u"1 " + kHz,
                    Sine, 1, 50},
        CommandCase{"typed_30000_applied_by_shape", u"50 %", u"30000", IDC_SHAPE_SINE, u"50 %",
                    u"22050 " + kHz, Sine, 22050, 50},
        CommandCase{"typed_30000_plus_one", u"50 %", u"30000", IDC_FREQUENCY_PLUS_1, u"50 %",
                    u"22050 " + kHz, Sine, 22050, 50},
        CommandCase{"typed_amplitude_150_any_step", u"150", u"1000 " + kHz, IDC_FREQUENCY_PLUS_10,
                    u"0 %", u"1010 " + kHz, Sine, 1010, 0},
        CommandCase{"ten_digits_wrap_to_1", u"50 %", u"4294967297", IDC_SHAPE_SQUARE, u"50 %",
                    u"1 " + kHz, Square, 1, 50},
        CommandCase{"ramp_button", u"30 %", u"440 " + kHz, IDC_SHAPE_RAMP, u"30 %", u"440 " + kHz,
                    Ramp, 440, 30},
        CommandCase{"blanks_sign_digits", u"\t\n\v\f\r +42x", u"  -7 " + kHz, IDC_SHAPE_SINE,
                    u"42 %", u"1 " + kHz, Sine, 1, 42},
        CommandCase{"negative_typed_amplitude", u"-1", u"1000 " + kHz, IDC_SHAPE_SINE, u"100 %",
                    u"1000 " + kHz, Sine, 1000, 100},
        CommandCase{"sum_overflow_wraps_then_clamps", u"50 %", u"2147483647",
                    IDC_FREQUENCY_PLUS_1000, u"50 %", u"1 " + kHz, Sine, 1, 50},
        CommandCase{"only_99_characters_count", u"50 %", k98Blanks + u"12", IDC_FREQUENCY_PLUS_1,
                    u"50 %", u"2 " + kHz, Sine, 2, 50},
        CommandCase{"non_blank_control_byte_stops",
                    u"\x01"
                    u"80",
                    u"1000 " + kHz, 1013, u"0 %", u"1000 " + kHz, Sine, 1000, 0},
        // Characters outside ASCII end the digits, whatever their low byte
        // spells: U+0130 ends in 0x30 ("0"), U+0120 in 0x20 (blank), U+012D
        // in 0x2D ("-"), U+0409 in 0x09 (tab).
        CommandCase{"unit_right_after_digits", u"50 %", u"440" + kHz, IDC_SHAPE_SINE, u"50 %",
                    u"440 " + kHz, Sine, 440, 50},
        CommandCase{"letter_ending_in_digit_byte_stops", u"50 %", u"44\u0130", IDC_SHAPE_SINE,
                    u"50 %", u"44 " + kHz, Sine, 44, 50},
        CommandCase{"letter_ending_in_blank_byte_is_no_blank", u"50 %", u"\u0120 700",
                    IDC_SHAPE_SINE, u"50 %", u"1 " + kHz, Sine, 1, 50},
        CommandCase{"letter_ending_in_minus_byte_is_no_sign", u"\u012D5", u"1000 " + kHz,
                    IDC_SHAPE_SINE, u"0 %", u"1000 " + kHz, Sine, 1000, 0},
        CommandCase{"letter_ending_in_tab_byte_is_no_blank", u"\u04097", u"1000 " + kHz,
                    IDC_SHAPE_SINE, u"0 %", u"1000 " + kHz, Sine, 1000, 0},
        CommandCase{"no_break_space_is_no_blank", u"\u00A050", u"1000 " + kHz, IDC_SHAPE_SINE,
                    u"0 %", u"1000 " + kHz, Sine, 1000, 0},
        CommandCase{"fullwidth_digits_are_no_digits", u"50 %", u"\uFF15\uFF10", IDC_SHAPE_SINE,
                    u"50 %", u"1 " + kHz, Sine, 1, 50},
        CommandCase{"surrogate_pair_ends_digits", u"50 %", u"1\U0001F3B52", IDC_FREQUENCY_PLUS_1,
                    u"50 %", u"2 " + kHz, Sine, 2, 50}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

TEST_F(GeneratorDialogTest, ShapeButtonSetsTheShapeUsedByTheRebuild) {
    fake::User().wideTexts[IDC_AMPLITUDE] = u"100 %";
    fake::User().wideTexts[IDC_FREQUENCY] = u"1000 " + kHz;
    Command(IDC_SHAPE_SQUARE);
    EXPECT_EQ(waveShape, Square);
    EXPECT_EQ(PeriodSlot(0), -16384);
    EXPECT_EQ(PeriodSlot(43), 16384);
    Command(IDC_FREQUENCY_PLUS_1);  // a frequency step keeps the shape
    EXPECT_EQ(waveShape, Square);
    EXPECT_EQ(PeriodLength(), 44u);  // 1001 Hz
}

// The fields hold numbers out of range, so that applying them would show.
class IgnoredCommandTest : public GeneratorDialogTest,
                           public ::testing::WithParamInterface<std::tuple<WORD, WORD>> {
protected:
    void SetUp() override {
        GeneratorDialogTest::SetUp();
        fake::User().wideTexts[IDC_AMPLITUDE] = u"150";
        fake::User().wideTexts[IDC_FREQUENCY] = u"30000";
        SeedTable();
        before = Snapshot();
        fake::ResetCalls();
    }
    std::vector<std::int16_t> before;
};

class EndDialogTest : public IgnoredCommandTest {};

TEST_P(EndDialogTest, OkAndCancelEndTheDialogWithoutApplyingTypedNumbers) {
    const WORD id = std::get<0>(GetParam());
    EXPECT_EQ(Command(id), 1);
    EXPECT_TRUE(fake::User().dialogEnded);
    EXPECT_EQ(fake::User().endResult, id);
    EXPECT_TRUE(TextWrites().empty());
    EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(OkCancel, EndDialogTest,
                         ::testing::Combine(::testing::Values(WORD{IDOK}, WORD{IDCANCEL}),
                                            ::testing::Values(WORD{BN_CLICKED})));

TEST_P(IgnoredCommandTest, UnlistedIdsAndFieldNotificationsChangeNothing) {
    const auto [id, code] = GetParam();
    EXPECT_EQ(Command(id, code), 1);
    EXPECT_TRUE(TextWrites().empty());
    EXPECT_FALSE(fake::User().dialogEnded);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(waveShape, Sine);
}

// 1018 is no control of the dialog; the fields and the status line are no
// buttons.
INSTANTIATE_TEST_SUITE_P(
    Unlisted, IgnoredCommandTest,
    ::testing::Combine(::testing::Values(WORD{0}, WORD{3}, WORD{1000}, WORD{IDC_FREQUENCY},
                                         WORD{IDC_AMPLITUDE}, WORD{1018}, WORD{IDC_STATUS},
                                         WORD{2000}, WORD{65535}),
                       ::testing::Values(WORD{BN_CLICKED}, WORD{EN_CHANGE})));

TEST_F(GeneratorDialogTest, CommandIdIsTheLowWordOnly) {
    fake::User().wideTexts[IDC_AMPLITUDE] = u"50 %";
    fake::User().wideTexts[IDC_FREQUENCY] = u"1000 " + kHz;
    const WPARAM wParam = (static_cast<WPARAM>(0xBEEF) << 16) | IDC_FREQUENCY_PLUS_100;
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_COMMAND, wParam, 12345), 0);
    EXPECT_EQ(fake::User().wideTexts[IDC_FREQUENCY], u"1100 " + kHz);
}

TEST_F(GeneratorDialogTest, OtherMessagesAreLeftToThePlatform) {
    for (UINT message : {0x0001u /* WM_CREATE */, 0x0010u /* WM_CLOSE */, 0x0200u, 0x8002u}) {
        EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), message, 0, 0), 0) << message;
    }
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(GeneratorDialogTest, StatusTextIsPostedToTheDialogOnlyOnceItExists) {
    PostStatusText("Null Output");
    EXPECT_TRUE(fake::User().posted.empty());

    GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0);
    static const char kName[] = "Null Output";
    PostStatusText(kName);
    ASSERT_EQ(fake::User().posted.size(), 1u);
    EXPECT_EQ(fake::User().posted[0].first, fake::DialogHandle());
    EXPECT_EQ(fake::User().posted[0].second, 0) << "the message carries no pointer";
    EXPECT_EQ(fake::User().texts[IDC_STATUS],
              kCreditsLine);  // nothing written from the posting thread

    // Delivered on the dialog's thread, the message sets the status line.
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_STATUS_TEXT, 0, 0), 1);
    EXPECT_EQ(fake::User().texts[IDC_STATUS], kName);
}

// Another process can post the same message number with any parameters: a
// pointer into this process, a bogus one. The dialog never reads them.
TEST_F(GeneratorDialogTest, StatusMessageFromElsewhereShowsNothingOfItsParameters) {
    static const char kForeign[] = "foreign text";
    const LPARAM params[] = {0x1, static_cast<LPARAM>(0xDEADBEEF),
                             reinterpret_cast<LPARAM>(kForeign)};
    GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0);
    for (LPARAM lParam : params) {
        // Before the tick has asked for a text: the credits line stays.
        EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_STATUS_TEXT, 0x1, lParam), 1);
        EXPECT_EQ(fake::User().texts[IDC_STATUS], kCreditsLine) << lParam;
    }
    static const char kName[] = "Null Output";
    PostStatusText(kName);
    for (LPARAM lParam : params) {
        // After it: the device's name, whatever the parameters say.
        GeneratorDlgProc(fake::DialogHandle(), WM_STATUS_TEXT, 0x1, lParam);
        EXPECT_EQ(fake::User().texts[IDC_STATUS], kName) << lParam;
    }
}

}  // namespace
