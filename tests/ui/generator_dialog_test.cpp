// The generator dialog procedure against the fake user interface: what each
// command reads, writes back and rebuilds, for the field texts a user can
// leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/period_table.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_user.h"
#include "ui/generator_dialog.h"

namespace {

const std::string kHz = "\xC3\xF6";  // "Гц" in Windows-1251

// Copies all kPeriodSlots slots, not just the current period, so a comparison also covers what
// lies past the period's end. Both sides therefore have to start from the same seeded table, or
// leftovers there could differ.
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
    // BuildPeriodTable takes no shape argument and reads the global waveShape, so the shape has to
    // be set before the build. Afterwards it is Sine whatever it was before, and tests that seed
    // rely on that as their starting shape.
    waveShape = Ramp;
    BuildPeriodTable(7, 33);
    waveShape = Sine;
}

// Builds the reference with the real BuildPeriodTable on top of the seed, so slots the build
// leaves alone match those after a command. The shape is restored but the table is not: it still
// holds the expected values, and a caller must seed again before it checks that a command
// rebuilds.
std::vector<std::int16_t> ExpectedTable(WaveShape shape, int frequency, int amplitude) {
    const WaveShape saved = waveShape;
    SeedTable();
    waveShape = shape;
    BuildPeriodTable(frequency, amplitude);
    std::vector<std::int16_t> table = Snapshot();
    waveShape = saved;
    return table;
}

// Drives GeneratorDlgProc directly, with the fake holding the field texts and logging the calls.
// The period table is not reset between tests, so a test that compares tables seeds it first.
class GeneratorDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetCalls();
        fake::ResetUser();
        fake::User().dialogProc = GeneratorDlgProc;
        // These globals outlive a test; a handle left by an earlier WM_INITDIALOG would make the
        // dialog seem to exist already.
        statusLine.store(nullptr);
        statusDialog.store(nullptr);
        waveShape = Sine;
    }
    INT_PTR Command(WORD id, WORD code = BN_CLICKED) {
        return GeneratorDlgProc(fake::DialogHandle(), WM_COMMAND, MAKEWPARAM(id, code), 0);
    }
    // Keeps the writes in call order and drops every other logged call, so the expected lists also
    // fix which field is written first.
    std::vector<std::string> TextWrites() {
        std::vector<std::string> writes;
        for (const std::string &line : fake::Calls()) {
            // Searching backwards from position 0 can only match at the start of the line, which
            // makes this a prefix test.
            if (line.rfind("SetWindowTextA", 0) == 0) {
                writes.push_back(line);
            }
        }
        return writes;
    }
};

TEST_F(GeneratorDialogTest, InitialisationWritesStartTextsAndRecordsStatusLine) {
    // Without a procedure to call back, the writes below come from the one direct call alone.
    fake::User().dialogProc = nullptr;
    SeedTable();
    const auto before = Snapshot();
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0), 1);
    EXPECT_EQ(TextWrites(), (std::vector<std::string>{
                                "SetWindowTextA(1017,50 %)",
                                "SetWindowTextA(1016,1000 " + kHz + ")",
                                std::string("SetWindowTextA(1019,") + kCreditsLine + ")",
                            }));
    EXPECT_EQ(statusLine.load(), fake::ControlHandle(1019));
    EXPECT_EQ(Snapshot(), before);  // no rebuild, shape untouched
    EXPECT_EQ(waveShape, Sine);
    for (const char *c = kCreditsLine; *c; ++c) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the comparison; the
        // cast prevents that.
        EXPECT_LT(static_cast<unsigned char>(*c), 0x80) << "credits must be plain ASCII";
    }
}

struct CommandCase {
    const char *name;
    // Control 1017. Leading blanks and a sign are accepted and reading stops at the first other
    // character: "+42x" after blanks gives 42, "Sin" gives 0.
    std::string amplitudeText;
    // Control 1016. Numbers wrap at 32 bits: 4294967297 reads as 1, and 2147483647 plus 1000
    // becomes -2147482649, which is then raised to 1.
    std::string frequencyText;
    // 1001 to 1004 add 1000, 100, 10 and 1 Hz, and 1005 to 1008 subtract them. 1009 and 1010 add
    // 10 and 1 percent, 1011 and 1012 subtract them. 1013, 1014 and 1015 choose Sine, Square and
    // Ramp.
    WORD id;
    std::string amplitudeAfter;
    std::string frequencyAfter;
    WaveShape shapeAfter;
    // Held to 1 to 22050 after the step: 21500 + 1000 gives 22050, 500 - 1000 gives 1.
    int builtFrequency;
    // Wraps instead of clamping: above 100 becomes 0, below 0 becomes 100. So 95 + 10 gives 0 and
    // 5 - 10 gives 100.
    int builtAmplitude;
};

class GeneratorCommandTest : public GeneratorDialogTest,
                             public ::testing::WithParamInterface<CommandCase> {};

TEST_P(GeneratorCommandTest, NormalisesWritesBothFieldsAndRebuilds) {
    const CommandCase &c = GetParam();
    fake::User().texts[1017] = c.amplitudeText;
    fake::User().texts[1016] = c.frequencyText;
    // Has to come before the seeding below, because it builds in the same global table the command
    // will rebuild.
    const auto expected = ExpectedTable(c.shapeAfter, c.builtFrequency, c.builtAmplitude);
    SeedTable();
    fake::ResetCalls();

    EXPECT_EQ(Command(c.id), 0);

    // Both fields are rewritten, amplitude first, even if the command changed only one of them or
    // neither.
    EXPECT_EQ(TextWrites(), (std::vector<std::string>{
                                "SetWindowTextA(1017," + c.amplitudeAfter + ")",
                                "SetWindowTextA(1016," + c.frequencyAfter + ")",
                            }));
    EXPECT_EQ(waveShape, c.shapeAfter);
    EXPECT_EQ(Snapshot(), expected)
        << "table not rebuilt for " << c.builtFrequency << " Hz, " << c.builtAmplitude << " %";
    // Each field write re-entered the procedure once, and the nested calls
    // changed nothing of their own.
    EXPECT_EQ(fake::User().maxNestedDepth, 1);
    EXPECT_FALSE(fake::User().dialogEnded);
}

// With "12" appended, the "2" is the 100th character and is not read: the step of 1 gives 1 + 1 =
// 2 Hz, where the full text would give 13.
const std::string k98Blanks(98, ' ');  // the "1" is the 99th character

// Limits apply to both fields on any command: a typed 150 % becomes 0 % though only the frequency
// is stepped. In the last case the literal is split because "\x0180" would be read as a single hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Commands, GeneratorCommandTest,
    ::testing::Values(
        CommandCase{"first_plus_one", "50 %", "1000 " + kHz, 1004, "50 %", "1001 " + kHz, Sine,
                    1001, 50},
        CommandCase{"plus_1000", "50 %", "1000 " + kHz, 1001, "50 %", "2000 " + kHz, Sine, 2000,
                    50},
        CommandCase{"plus_100", "50 %", "1000 " + kHz, 1002, "50 %", "1100 " + kHz, Sine, 1100, 50},
        CommandCase{"plus_10", "50 %", "1000 " + kHz, 1003, "50 %", "1010 " + kHz, Sine, 1010, 50},
        CommandCase{"minus_1000", "50 %", "3000 " + kHz, 1005, "50 %", "2000 " + kHz, Sine, 2000,
                    50},
        CommandCase{"minus_100", "50 %", "1000 " + kHz, 1006, "50 %", "900 " + kHz, Sine, 900, 50},
        CommandCase{"minus_10", "50 %", "1000 " + kHz, 1007, "50 %", "990 " + kHz, Sine, 990, 50},
        CommandCase{"minus_1", "50 %", "1000 " + kHz, 1008, "50 %", "999 " + kHz, Sine, 999, 50},
        CommandCase{"amp_plus_10", "50 %", "1000 " + kHz, 1009, "60 %", "1000 " + kHz, Sine, 1000,
                    60},
        CommandCase{"amp_plus_1_wraps", "100 %", "1000 " + kHz, 1010, "0 %", "1000 " + kHz, Sine,
                    1000, 0},
        CommandCase{"amp_95_plus_10_wraps_to_0", "95 %", "1000 " + kHz, 1009, "0 %", "1000 " + kHz,
                    Sine, 1000, 0},
        CommandCase{"amp_5_minus_10_wraps_to_100", "5 %", "1000 " + kHz, 1011, "100 %",
                    "1000 " + kHz, Sine, 1000, 100},
        CommandCase{"amp_0_minus_1_wraps_to_100", "0 %", "1000 " + kHz, 1012, "100 %",
                    "1000 " + kHz, Sine, 1000, 100},
        CommandCase{"freq_clamps_high", "50 %", "22050 " + kHz, 1001, "50 %", "22050 " + kHz, Sine,
                    22050, 50},
        CommandCase{"freq_21500_plus_1000_clamps", "50 %", "21500 " + kHz, 1001, "50 %",
                    "22050 " + kHz, Sine, 22050, 50},
        CommandCase{"freq_500_minus_1000_clamps", "50 %", "500 " + kHz, 1005, "50 %", "1 " + kHz,
                    Sine, 1, 50},
        CommandCase{"freq_1_minus_1_clamps", "50 %", "1 " + kHz, 1008, "50 %", "1 " + kHz, Sine, 1,
                    50},
        CommandCase{"letters_read_as_zero", "Sin", "Sin", 1013, "0 %", "1 " + kHz, Sine, 1, 0},
        CommandCase{"digits_deleted", "50 %", " " + kHz, 1013, "50 %", "1 " + kHz, Sine, 1, 50},
        CommandCase{"typed_30000_applied_by_shape", "50 %", "30000", 1013, "50 %", "22050 " + kHz,
                    Sine, 22050, 50},
        CommandCase{"typed_30000_plus_one", "50 %", "30000", 1004, "50 %", "22050 " + kHz, Sine,
                    22050, 50},
        CommandCase{"typed_amplitude_150_any_step", "150", "1000 " + kHz, 1003, "0 %",
                    "1010 " + kHz, Sine, 1010, 0},
        CommandCase{"ten_digits_wrap_to_1", "50 %", "4294967297", 1014, "50 %", "1 " + kHz, Square,
                    1, 50},
        CommandCase{"ramp_button", "30 %", "440 " + kHz, 1015, "30 %", "440 " + kHz, Ramp, 440, 30},
        CommandCase{"blanks_sign_digits", "\t\n\v\f\r +42x", "  -7 " + kHz, 1013, "42 %",
                    "1 " + kHz, Sine, 1, 42},
        CommandCase{"negative_typed_amplitude", "-1", "1000 " + kHz, 1013, "100 %", "1000 " + kHz,
                    Sine, 1000, 100},
        CommandCase{"sum_overflow_wraps_then_clamps", "50 %", "2147483647", 1001, "50 %",
                    "1 " + kHz, Sine, 1, 50},
        CommandCase{"only_99_characters_count", "50 %", k98Blanks + "12", 1004, "50 %", "2 " + kHz,
                    Sine, 2, 50},
        CommandCase{"non_blank_control_byte_stops",
                    "\x01"
                    "80",
                    "1000 " + kHz, 1013, "0 %", "1000 " + kHz, Sine, 1000, 0}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

TEST_F(GeneratorDialogTest, ShapeButtonSetsTheShapeUsedByTheRebuild) {
    fake::User().texts[1017] = "100 %";
    fake::User().texts[1016] = "1000 " + kHz;
    Command(1014);
    EXPECT_EQ(waveShape, Square);
    // Square starts with its low half; 43 is the last slot of the 44-sample period.
    EXPECT_EQ(PeriodSlot(0), -16384);
    EXPECT_EQ(PeriodSlot(43), 16384);
    Command(1004);  // a frequency step keeps the shape
    EXPECT_EQ(waveShape, Square);
    // 44100 / 1001 is about 44.06, hence 44 whole samples.
    EXPECT_EQ(PeriodLength(), 44u);  // 1001 Hz
}

TEST_F(GeneratorDialogTest, OkAndCancelEndTheDialogWithoutApplyingTypedNumbers) {
    for (WORD id : {WORD{1}, WORD{2}}) {
        // The framework runs SetUp once per test, so the second id needs its own reset, or
        // dialogEnded would still be set from the first.
        SetUp();
        // Out-of-range values on purpose: applying them would rewrite the fields as 0 % and 22050
        // and change the seeded table.
        fake::User().texts[1017] = "150";
        fake::User().texts[1016] = "30000";
        SeedTable();
        const auto before = Snapshot();
        fake::ResetCalls();
        EXPECT_EQ(Command(id), 1);
        EXPECT_TRUE(fake::User().dialogEnded);
        EXPECT_EQ(fake::User().endResult, id);
        EXPECT_TRUE(TextWrites().empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(GeneratorDialogTest, UnlistedIdsAndFieldNotificationsChangeNothing) {
    // The values sit just outside the handled ids 1, 2 and 1001 to 1015, and include the controls
    // the dialog writes itself. A write to a field sends a notification back to the procedure, so
    // reacting to 1016 or 1017 would make writes trigger further writes.
    const WORD ids[] = {0, 3, 1000, 1016, 1017, 1018, 1019, 2000, 65535};
    for (WORD id : ids) {
        for (WORD code : {BN_CLICKED, EN_CHANGE}) {
            SetUp();
            fake::User().texts[1017] = "150";
            fake::User().texts[1016] = "30000";
            SeedTable();
            const auto before = Snapshot();
            fake::ResetCalls();
            EXPECT_EQ(Command(id, code), 1) << id;
            EXPECT_TRUE(TextWrites().empty()) << id;
            EXPECT_FALSE(fake::User().dialogEnded) << id;
            EXPECT_EQ(Snapshot(), before) << id;
            EXPECT_EQ(waveShape, Sine);
        }
    }
}

TEST_F(GeneratorDialogTest, CommandIdIsTheLowWordOnly) {
    fake::User().texts[1017] = "50 %";
    fake::User().texts[1016] = "1000 " + kHz;
    // The cast comes before the shift because 0xBEEF << 16 does not fit a 32-bit int. The low
    // word, 1002, is the +100 Hz step.
    const WPARAM wParam = (static_cast<WPARAM>(0xBEEF) << 16) | 1002;
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_COMMAND, wParam, 12345), 0);
    EXPECT_EQ(fake::User().texts[1016], "1100 " + kHz);
}

TEST_F(GeneratorDialogTest, OtherMessagesAreLeftToThePlatform) {
    // A dialog procedure answers 0 for a message it did not handle, which leaves the default
    // processing to the dialog manager.
    for (UINT message : {0x0001u /* WM_CREATE */, 0x0010u /* WM_CLOSE */, 0x0200u, 0x8002u}) {
        EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), message, 0, 0), 0) << message;
    }
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(GeneratorDialogTest, StatusTextIsPostedToTheDialogOnlyOnceItExists) {
    PostStatusText("Null Output");
    EXPECT_TRUE(fake::User().posted.empty());

    GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0);
    // The message carries the pointer, not a copy, as the check on the posted value shows, so the
    // text must still exist at delivery; static storage ensures that.
    static const char kName[] = "Null Output";
    PostStatusText(kName);
    ASSERT_EQ(fake::User().posted.size(), 1u);
    EXPECT_EQ(fake::User().posted[0].first, fake::DialogHandle());
    EXPECT_EQ(fake::User().posted[0].second, reinterpret_cast<LPARAM>(kName));
    EXPECT_NE(fake::User().texts[1019], kName);  // nothing written from the posting thread

    // Delivered on the dialog's thread, the message sets the status line.
    EXPECT_EQ(
        GeneratorDlgProc(fake::DialogHandle(), WM_STATUS_TEXT, 0, fake::User().posted[0].second),
        1);
    EXPECT_EQ(fake::User().texts[1019], kName);
}

}  // namespace
