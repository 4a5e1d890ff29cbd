// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The names and groups that screen readers get for a template's controls:
// the program's own template control by control, and small templates for
// each rule (which group box holds a control, nested and overlapping group
// boxes, what is a name and what is decoration).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog_labels.h"
#include "platform/linux/icons.h"
#include "platform/resource_data.h"
#include "platform/text.h"
#include "platform/winapi.h"
#include "resources/resource.h"

namespace {

constexpr std::uint32_t kGroupBox = 0x7;
constexpr std::uint32_t kSsIcon = 0x3;
constexpr std::uint32_t kSsBitmap = 0xE;
constexpr std::uint32_t kSsEtchedHorz = 0x10;
constexpr std::uint32_t kSsNotify = 0x100;

res::NameOrId Ordinal(std::uint16_t id) {
    return res::NameOrId{true, id, {}};
}
res::NameOrId Named(std::u16string name) {
    return res::NameOrId{false, 0, std::move(name)};
}

res::DialogItem Item(res::NameOrId windowClass, std::uint32_t style, int x, int y, int cx, int cy,
                     std::int32_t id, res::NameOrId text) {
    res::DialogItem item;
    item.windowClass = std::move(windowClass);
    item.style = style;
    item.x = static_cast<std::int16_t>(x);
    item.y = static_cast<std::int16_t>(y);
    item.cx = static_cast<std::int16_t>(cx);
    item.cy = static_cast<std::int16_t>(cy);
    item.id = id;
    item.text = std::move(text);
    return item;
}
res::DialogItem Group(std::u16string title, int x, int y, int cx, int cy) {
    return Item(Ordinal(0x80), kGroupBox, x, y, cx, cy, -1, Named(std::move(title)));
}
res::DialogItem Button(std::u16string text, int x, int y, int cx, int cy, std::int32_t id) {
    return Item(Ordinal(0x80), 0, x, y, cx, cy, id, Named(std::move(text)));
}
res::DialogItem Edit(int x, int y, int cx, int cy, std::int32_t id) {
    return Item(Ordinal(0x81), 0, x, y, cx, cy, id, Named(u"42"));
}

struct Expected {
    std::u16string name;
    bool nameFromGroup;
    int group;
    std::u16string description;
    bool decoration;
};

struct Case {
    const char *name;
    std::vector<res::DialogItem> items;
    std::vector<Expected> labels;
};

std::string Utf8(const std::u16string &text) {
    return Utf16ToUtf8(text);
}

class LabelControlsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LabelControlsTest, NamesGroupsAndDecoration) {
    const Case &c = GetParam();
    res::DialogTemplate dialog;
    dialog.items = c.items;
    const std::vector<res::ControlLabel> labels = res::LabelControls(dialog);
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "item " << i);
        const Expected &want = c.labels[i];
        EXPECT_EQ(labels[i].id, c.items[i].id);
        EXPECT_EQ(Utf8(labels[i].name), Utf8(want.name));
        EXPECT_EQ(labels[i].nameFromGroup, want.nameFromGroup);
        EXPECT_EQ(labels[i].group, want.group);
        EXPECT_EQ(Utf8(labels[i].description), Utf8(want.description));
        EXPECT_EQ(labels[i].decoration, want.decoration);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LabelControlsTest,
    ::testing::Values(
        // An edit field's text is its content: its name is its group's title.
        Case{"edit_in_group",
             {Group(u"&Level", 0, 0, 100, 50), Edit(10, 10, 50, 12, 10)},
             {{u"Level", false, -1, u"", false}, {u"Level", true, 0, u"", false}}},
        // One unit outside the frame is outside the group; the frame's own
        // edges are inside.
        Case{"edit_sticking_out",
             {Group(u"Level", 0, 0, 100, 50), Edit(51, 10, 50, 12, 10)},
             {{u"Level", false, -1, u"", false}, {u"", false, -1, u"", false}}},
        Case{"edit_on_the_edges",
             {Edit(0, 0, 100, 50, 10), Group(u"Level", 0, 0, 100, 50)},
             {{u"Level", true, 1, u"", false}, {u"Level", false, -1, u"", false}}},
        // The innermost group box counts; a group box inside another is
        // part of the outer one.
        Case{"nested_groups",
             {Group(u"Outer", 0, 0, 200, 200), Group(u"Inner", 10, 10, 100, 100),
              Button(u"+1", 20, 20, 30, 10, 11), Button(u"-1", 150, 150, 20, 10, 12)},
             {{u"Outer", false, -1, u"", false},
              {u"Inner", false, 0, u"Outer", false},
              {u"+1", false, 1, u"Inner", false},
              {u"-1", false, 0, u"Outer", false}}},
        // Two group boxes on the same rectangle: the first holds the
        // control, and neither holds the other.
        Case{"same_rectangle",
             {Group(u"A", 0, 0, 100, 100), Group(u"B", 0, 0, 100, 100), Edit(10, 10, 20, 10, 10)},
             {{u"A", false, -1, u"", false},
              {u"B", false, -1, u"", false},
              {u"A", true, 0, u"", false}}},
        // Buttons keep their own text, mnemonic marks left out, and tell
        // their group in the description; one without text takes the
        // group's title.
        Case{"buttons",
             {Group(u"Gr&&oup", 0, 0, 100, 100), Button(u"&Go", 10, 10, 20, 10, 11),
              Button(u"", 10, 30, 20, 10, 12), Button(u"Out", 150, 10, 20, 10, 13)},
             {{u"Gr&oup", false, -1, u"", false},
              {u"Go", false, 0, u"Gr&oup", false},
              {u"Gr&oup", true, 0, u"", false},
              {u"Out", false, -1, u"", false}}},
        // A picture names its image, not itself: decoration, unless it
        // takes clicks (SS_NOTIFY), when it is named after its group.
        Case{"pictures",
             {Group(u"Shape", 0, 0, 100, 100),
              Item(Ordinal(0x82), kSsBitmap, 10, 10, 20, 20, 2, Ordinal(130)),
              Item(Ordinal(0x82), kSsIcon | kSsNotify, 40, 10, 20, 20, 3, Named(u"ICON")),
              Item(Ordinal(0x82), kSsEtchedHorz, 10, 150, 100, 1, 4, Named(u""))},
             {{u"Shape", false, -1, u"", false},
              {u"", false, 0, u"", true},
              {u"Shape", true, 0, u"", false},
              {u"", false, -1, u"", true}}},
        // Classes named by string, in any case, are the predefined ones; a
        // static text keeps its text and tells its group.
        Case{"classes_by_name",
             {Item(Named(u"button"), kGroupBox, 0, 0, 100, 100, -1, Named(u"Gain")),
              Item(Named(u"Edit"), 0, 10, 10, 30, 10, 10, Named(u"7")),
              Item(Named(u"STATIC"), 0, 50, 10, 30, 10, 11, Named(u"dB")),
              Item(Named(u"msctls_trackbar32"), 0, 10, 40, 80, 10, 12, Named(u""))},
             {{u"Gain", false, -1, u"", false},
              {u"Gain", true, 0, u"", false},
              {u"dB", false, 0, u"Gain", false},
              {u"Gain", true, 0, u"", false}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The program's dialog, control by control.
TEST(LabelControls, GeneratorDialog) {
    const res::Entry *entry =
        res::FindEntry(res::ProgramEntries(), res::kTypeDialog, IDD_GENERATOR);
    ASSERT_NE(entry, nullptr);
    const auto dialog = res::ParseDialogTemplateEx(entry->data);
    ASSERT_TRUE(dialog.has_value());
    const std::vector<res::ControlLabel> labels = res::LabelControls(*dialog);
    ASSERT_EQ(labels.size(), dialog->items.size());

    struct Row {
        int id;
        std::u16string name;
        std::u16string group;  // the title of the group box that holds it
        std::u16string description;
    };
    const std::u16string frequency = u"Частота";
    const std::u16string amplitude = u"Амплитуда";
    const std::u16string shape = u"Форма";
    const Row rows[] = {
        {IDOK, u"OK", u"", u""},
        {IDC_FREQUENCY_PLUS_1000, u"+1000", frequency, frequency},
        {IDC_FREQUENCY_PLUS_100, u"+100", frequency, frequency},
        {IDC_FREQUENCY_PLUS_10, u"+10", frequency, frequency},
        {IDC_FREQUENCY_PLUS_1, u"+1", frequency, frequency},
        {IDC_FREQUENCY_MINUS_1000, u"-1000", frequency, frequency},
        {IDC_FREQUENCY_MINUS_100, u"-100", frequency, frequency},
        {IDC_FREQUENCY_MINUS_10, u"-10", frequency, frequency},
        {IDC_FREQUENCY_MINUS_1, u"-1", frequency, frequency},
        {IDC_AMPLITUDE_PLUS_10, u"+10", amplitude, amplitude},
        {IDC_AMPLITUDE_PLUS_1, u"+1", amplitude, amplitude},
        {IDC_AMPLITUDE_MINUS_10, u"-10", amplitude, amplitude},
        {IDC_AMPLITUDE_MINUS_1, u"-1", amplitude, amplitude},
        {IDC_SHAPE_SINE, u"Sin", shape, shape},
        {IDC_SHAPE_SQUARE, u"Прямоугол.", shape, shape},
        {IDC_SHAPE_RAMP, u"Треугол.", shape, shape},
        {IDC_FREQUENCY, frequency, frequency, u""},
        {IDC_AMPLITUDE, amplitude, amplitude, u""},
        {IDC_STATUS, u"Wave out devices not found", u"", u""},
    };
    std::size_t checked = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const res::ControlLabel &label = labels[i];
        SCOPED_TRACE(testing::Message() << "item " << i << " id " << label.id);
        if (label.id == IDC_PICTURE) {
            EXPECT_TRUE(label.decoration);
            EXPECT_TRUE(label.name.empty());
            EXPECT_EQ(label.group, -1);
            ++checked;
            continue;
        }
        EXPECT_FALSE(label.decoration);
        if (label.id == IDC_STATIC) {
            EXPECT_EQ(label.group, -1) << "the group boxes stand side by side";
            continue;
        }
        const Row *row = nullptr;
        for (const Row &r : rows) {
            if (r.id == label.id) {
                row = &r;
            }
        }
        ASSERT_NE(row, nullptr);
        ++checked;
        EXPECT_EQ(Utf8(label.name), Utf8(row->name));
        EXPECT_EQ(label.nameFromGroup, label.id == IDC_FREQUENCY || label.id == IDC_AMPLITUDE);
        const std::u16string groupTitle =
            label.group >= 0 ? dialog->items[static_cast<std::size_t>(label.group)].text.name
                             : std::u16string();
        EXPECT_EQ(Utf8(groupTitle), Utf8(row->group));
        EXPECT_EQ(Utf8(label.description), Utf8(row->description));
    }
    EXPECT_EQ(checked, std::size(rows) + 1);
}

}  // namespace
