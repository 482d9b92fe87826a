/*
 * Reads the dialog templates out of the running test executable's own resources and compares the
 * parsed numbers with fixed expected ones. Each test fills its own CDialogTemplate and finds
 * controls by their text, or by position for the icon. An ASSERT guards what later lines index or
 * dereference, while the EXPECT lines let a test go on and report several differences at once.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "res/resource.h"
#include "ui/framework/dialog_template.h"

namespace {

// The pointer aims into layout.items, so it must not outlive layout. The match is exact, and the
// first of several equal texts wins.
const CDialogTemplate::CItem* FindByText(const CDialogTemplate& layout, const std::string& text) {
    for (const auto& item : layout.items) {
        if (item.text == text) {
            return &item;
        }
    }
    return nullptr;
}

// What the resource compiler made of the About box: a later edit of the .rc must not
// lose a style or a size on the way.
TEST(Resources, AboutBoxControlsKeepTheirStylesAndSizes) {
    CDialogTemplate about;
    ASSERT_TRUE(about.Load(GetModuleHandleA(nullptr), IDD_ABOUT));
    EXPECT_EQ(about.x, 0);
    EXPECT_EQ(about.y, 0);
    // Each of these styles changes how x and y are taken, so the origin checked above counts only
    // without them.
    EXPECT_EQ(about.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN), 0u);
    ASSERT_EQ(about.items.size(), 4u);

    const CDialogTemplate::CItem& icon = about.items[0];
    // The class is stored as its atom or by name, as the compiler likes.
    EXPECT_TRUE(icon.classAtom == 0x0082 || _stricmp(icon.className.c_str(), "Static") == 0)
        << icon.classAtom << " " << icon.className;
    // The low bits of a static's style hold a number, not separate flags, so they are masked and
    // compared whole.
    EXPECT_EQ(icon.style & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
    EXPECT_EQ(icon.textOrdinal, IDI_MAIN);
    EXPECT_EQ(icon.x, 11);
    EXPECT_EQ(icon.y, 17);
    EXPECT_EQ(icon.cx, 20);
    EXPECT_EQ(icon.cy, 20);

    for (const char* text : {"Nimla Version 1.0", "Lu-Sen I/O module on a COM port"}) {
        const auto* line = FindByText(about, text);
        ASSERT_NE(line, nullptr) << text;
        EXPECT_EQ(line->style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT)) << text;
        EXPECT_NE(line->style & WS_GROUP, 0u) << text << " starts a group";
        EXPECT_EQ(line->cx, 119) << text;
        EXPECT_EQ(line->cy, 8) << text;
    }
    // The loop above has already ended the test if this text is missing, so the result is not null
    // here.
    EXPECT_NE(FindByText(about, "Nimla Version 1.0")->style & SS_NOPREFIX, 0u);

    const auto* ok = FindByText(about, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->id, IDOK);
    EXPECT_EQ(ok->style & (BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP),
              static_cast<DWORD>(BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP));
}

TEST(Resources, MainWindowTemplateStandsAtTheOrigin) {
    CDialogTemplate main;
    ASSERT_TRUE(main.Load(GetModuleHandleA(nullptr), IDD_MAIN));
    EXPECT_EQ(main.x, 0);
    EXPECT_EQ(main.y, 0);
    EXPECT_EQ(main.cx, 286);
    EXPECT_EQ(main.cy, 213);
    EXPECT_EQ(main.style, 0x90C800C0u | DS_SETFONT);
    EXPECT_NE(FindByText(main, "Temp Sensor 1:"), nullptr);
}

}  // namespace
