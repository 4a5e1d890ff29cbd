// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The dialog's accessibility annotation against the fake platform, with the
// program's own dialog template as the fake's resource: which controls get a
// name or a description, and that a failing step of the annotation leaves the
// dialog working as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resource_data.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_user.h"
#include "tests/platform/resource_test_bytes.h"
#include "ui/generator_dialog.h"

namespace {

std::vector<std::uint8_t> ProgramTemplate() {
    const auto entries = res::ParseResFile(res::ProgramResources());
    EXPECT_TRUE(entries.has_value());
    if (!entries) {
        return {};
    }
    const res::Entry *entry = res::FindEntry(*entries, res::kTypeDialog, IDD_GENERATOR);
    EXPECT_NE(entry, nullptr);
    return entry != nullptr ? std::vector<std::uint8_t>(entry->data.begin(), entry->data.end())
                            : std::vector<std::uint8_t>{};
}

std::vector<std::string> CallsStartingWith(const char *prefix) {
    std::vector<std::string> out;
    for (const std::string &line : fake::Calls()) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

std::string Annotation(int id, const char *property, const char *text) {
    return "SetHwndPropStr(" + std::to_string(id) + "," + property + "," + text + ")";
}

class ControlNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetCalls();
        fake::ResetUser();
        fake::User().dialogTemplates[IDD_GENERATOR] = ProgramTemplate();
        statusLine.store(nullptr);
        statusDialog.store(nullptr);
        statusText.store(nullptr);
    }
    INT_PTR Init() { return GeneratorDlgProc(fake::DialogHandle(), WM_INITDIALOG, 0, 0); }
};

TEST_F(ControlNamesTest, FieldsAreNamedAfterTheirGroupsAndButtonsTellTheirGroup) {
    EXPECT_EQ(Init(), 1);
    const char *frequency = "Частота";
    const char *amplitude = "Амплитуда";
    const char *shape = "Форма";
    const std::vector<std::string> expected = {
        Annotation(IDC_PICTURE, "NAME", ""),
        Annotation(IDC_FREQUENCY_PLUS_1000, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_PLUS_100, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_PLUS_10, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_PLUS_1, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_MINUS_1000, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_MINUS_100, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_MINUS_10, "DESCRIPTION", frequency),
        Annotation(IDC_FREQUENCY_MINUS_1, "DESCRIPTION", frequency),
        Annotation(IDC_AMPLITUDE_PLUS_10, "DESCRIPTION", amplitude),
        Annotation(IDC_AMPLITUDE_PLUS_1, "DESCRIPTION", amplitude),
        Annotation(IDC_AMPLITUDE_MINUS_10, "DESCRIPTION", amplitude),
        Annotation(IDC_AMPLITUDE_MINUS_1, "DESCRIPTION", amplitude),
        Annotation(IDC_SHAPE_SINE, "DESCRIPTION", shape),
        Annotation(IDC_SHAPE_SQUARE, "DESCRIPTION", shape),
        Annotation(IDC_SHAPE_RAMP, "DESCRIPTION", shape),
        Annotation(IDC_FREQUENCY, "NAME", frequency),
        Annotation(IDC_AMPLITUDE, "NAME", amplitude),
    };
    // In template order, on each control's own element; the picture is
    // decoration, with an empty name; OK, the status line and the group boxes
    // are left as the platform names them.
    EXPECT_EQ(CallsStartingWith("SetHwndPropStr"), expected);
    EXPECT_EQ(CallsStartingWith("FindResourceW"),
              (std::vector<std::string>{"FindResourceW(" + std::to_string(IDD_GENERATOR) + ",5)"}));
    EXPECT_EQ(CallsStartingWith("CoCreateInstance"),
              (std::vector<std::string>{"CoCreateInstance(AccPropServices)"}));
    EXPECT_EQ(fake::User().serviceReferences, 0) << "the service is released";
}

// How each step of the annotation can fail, and what it then still does.
struct FailureCase {
    const char *name;
    bool templateMissing;
    HRESULT coInitialize;
    HRESULT createService;
    HRESULT annotate;
    std::size_t annotations;  // SetHwndPropStr calls still made
};

class AnnotationFailureTest : public ControlNamesTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AnnotationFailureTest, DialogWorksAsBefore) {
    const FailureCase &c = GetParam();
    if (c.templateMissing) {
        fake::User().dialogTemplates.clear();
    }
    fake::User().coInitializeResult = c.coInitialize;
    fake::User().createServiceResult = c.createService;
    fake::User().annotateResult = c.annotate;
    fake::User().dialogProc = GeneratorDlgProc;

    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(CallsStartingWith("SetHwndPropStr").size(), c.annotations);
    EXPECT_EQ(fake::User().serviceReferences, 0);
    // The start texts and the status line as always, and a step works.
    EXPECT_EQ(Utf16ToUtf8(fake::User().wideTexts[IDC_FREQUENCY]), "1000 Гц");
    EXPECT_EQ(Utf16ToUtf8(fake::User().wideTexts[IDC_AMPLITUDE]), "50 %");
    EXPECT_EQ(fake::User().texts[IDC_STATUS], kCreditsLine);
    EXPECT_EQ(statusLine.load(), fake::ControlHandle(IDC_STATUS));
    EXPECT_EQ(GeneratorDlgProc(fake::DialogHandle(), WM_COMMAND,
                               MAKEWPARAM(IDC_FREQUENCY_PLUS_1, BN_CLICKED), 0),
              0);
    EXPECT_EQ(Utf16ToUtf8(fake::User().wideTexts[IDC_FREQUENCY]), "1001 Гц");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AnnotationFailureTest,
    ::testing::Values(FailureCase{"no_template", true, S_OK, S_OK, S_OK, 0},
                      FailureCase{"com_not_initialised", false, E_FAIL, S_OK, S_OK, 0},
                      // COM already set up differently on the thread: the service still
                      // works there.
                      FailureCase{"com_in_another_mode", false, RPC_E_CHANGED_MODE, S_OK, S_OK, 18},
                      FailureCase{"no_service", false, S_OK, REGDB_E_CLASSNOTREG, S_OK, 0},
                      // Wine's service answers every annotation with E_NOTIMPL: each is
                      // tried, none stops the others.
                      FailureCase{"annotation_not_implemented", false, S_OK, S_OK, E_NOTIMPL, 18}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A template whose controls share ids: only a control found by an id of its
// own is annotated (GetDlgItem would find the first of several).
TEST_F(ControlNamesTest, ControlsThatShareAnIdAreLeftAlone) {
    struct Control {
        std::uint16_t windowClass;
        std::uint32_t style;
        std::int32_t id;
        std::u16string text;
    };
    const Control controls[] = {
        {0x80, 0x7, 20, u"Group"},   // a group box around the others
        {0x81, 0x0, 10, u""},        // two fields of one id
        {0x81, 0x0, 10, u""},        //
        {0x80, 0x0, 11, u"Button"},  // a button of its own id
        {0x81, 0x0, -1, u""},        // a field of IDC_STATIC, unique here
    };
    restest::Bytes b;
    b.U16(1).U16(0xFFFF).U32(0).U32(0).U32(0).U16(std::size(controls));
    b.U16(0).U16(0).U16(200).U16(200).U16(0).U16(0).Str(u"");
    for (const Control &c : controls) {
        b.Align4();
        b.U32(0).U32(0).U32(c.style);
        if (c.style == 0x7) {
            b.U16(0).U16(0).U16(200).U16(200);
        } else {
            b.U16(10).U16(10).U16(20).U16(10);
        }
        b.U32(static_cast<std::uint32_t>(c.id)).U16(0xFFFF).U16(c.windowClass).Str(c.text).U16(0);
    }
    fake::User().dialogTemplates[IDD_GENERATOR] = b.v;
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(CallsStartingWith("SetHwndPropStr"),
              (std::vector<std::string>{Annotation(11, "DESCRIPTION", "Group"),
                                        Annotation(0xFFFF, "NAME", "Group")}));
}

}  // namespace
