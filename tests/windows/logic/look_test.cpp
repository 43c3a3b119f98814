// Scaling, palette and the faces of the drawn controls.
#include <gtest/gtest.h>

#include "tray/look.hpp"

namespace vorn::tray {
namespace {

TEST(Scaling, At144DpiEveryCoordinateAndFontIsOneAndAHalfTimes) {
    EXPECT_EQ(scale_for_dpi(500, 144), 750);
    EXPECT_EQ(scale_for_dpi(548, 144), 822);
    // 35 times 1.5 is 52.5 and gives 53. The next line has -10.5, which gives -11, so the rounding
    // is symmetrical around zero.
    EXPECT_EQ(scale_for_dpi(35, 144), 53) << "MulDiv rounds half away from zero";
    EXPECT_EQ(scale_for_dpi(-7, 144), -11);
    // A negative height asks Windows for the character height without the internal leading. The
    // sign has to survive the scaling.
    EXPECT_EQ(font_height(kNormalFont, 144), -21);
    EXPECT_EQ(font_height(kTitleFont, 96), -25);
    EXPECT_EQ(scale_for_dpi(404, 96), 404);
}

TEST(Palette, IsFixedOrTakenFromTheSystemInHighContrast) {
    // Four different values, so a palette entry taken from the wrong system colour is noticed.
    SystemColours sys{rgb(1, 1, 1), rgb(2, 2, 2), rgb(3, 3, 3), rgb(4, 4, 4)};
    Palette normal = make_palette(false, sys);
    EXPECT_EQ(normal.background_bottom, rgb(227, 227, 229));
    EXPECT_EQ(normal.background_top, rgb(248, 248, 249));
    EXPECT_EQ(normal.panel_top, rgb(255, 255, 255));
    EXPECT_EQ(normal.healthy, rgb(22, 111, 77));
    EXPECT_EQ(normal.warning, rgb(154, 91, 12));
    Palette hc = make_palette(true, sys);
    EXPECT_EQ(hc.background_bottom, sys.button_face);
    EXPECT_EQ(hc.panel_bottom, sys.window);
    EXPECT_EQ(hc.text, sys.window_text);
    EXPECT_EQ(hc.border, sys.window_text);
    // In high contrast the healthy colour is the plain text colour, so there the state must be
    // readable from the words alone.
    EXPECT_EQ(hc.healthy, sys.window_text);
    EXPECT_EQ(hc.disabled_caption, sys.gray_text);
}

// The arguments after the palette are high contrast, the control id, enabled and pressed. Id 100
// is the primary button; 104 stands for an ordinary one.
TEST(ButtonFaces, ThePrimaryButtonIsDarkOnlyWhileEnabled) {
    Palette p = make_palette(false, {});
    ButtonFace primary = button_face(p, false, 100, true, false);
    EXPECT_EQ(primary.top, rgb(54, 54, 57));
    EXPECT_EQ(primary.bottom, rgb(29, 29, 31));
    EXPECT_EQ(primary.caption, p.panel_bottom);
    EXPECT_EQ(button_face(p, false, 100, true, true).top, rgb(32, 32, 34));
    // A disabled primary button gives up its dark face and looks like any other disabled button.
    ButtonFace disabled_primary = button_face(p, false, 100, false, false);
    ButtonFace disabled_other = button_face(p, false, 104, false, false);
    EXPECT_EQ(disabled_primary.top, disabled_other.top);
    EXPECT_EQ(disabled_primary.caption, rgb(94, 94, 98));
    EXPECT_EQ(disabled_other.top, rgb(237, 237, 239));
    ButtonFace normal = button_face(p, false, 104, true, false);
    EXPECT_EQ(normal.top, rgb(253, 253, 254));
    EXPECT_EQ(normal.caption, p.text);
    SystemColours sys{rgb(1, 1, 1), rgb(2, 2, 2), rgb(3, 3, 3), rgb(4, 4, 4)};
    Palette hc = make_palette(true, sys);
    // In high contrast the primary face is the system's text colour, and a disabled caption takes
    // the system's gray, so no fixed colour is left in these places.
    EXPECT_EQ(button_face(hc, true, 100, true, false).top, sys.window_text);
    EXPECT_EQ(button_face(hc, true, 101, false, false).caption, sys.gray_text);
}

TEST(Controls, TheTableHoldsTheWindowsControlsAndTexts) {
    EXPECT_EQ(kHelperControls.size(), 21u);
    // Counts by kind, because an entry with the wrong kind would leave the total of 21 unchanged.
    int owner_buttons = 0;
    for (const ControlLayout& c : kHelperControls)
        if (c.kind == ControlKind::OwnerButton) ++owner_buttons;
    EXPECT_EQ(owner_buttons, 9);
    // The version text is found by position as the last of the 21 entries. Inserting or moving a
    // control in the table shifts it.
    EXPECT_EQ(Text(kHelperControls[20].text), u"版本 2026.12.15.2");
    CheckBoxGeometry g = check_box_geometry(13, 96);
    EXPECT_EQ(g.box_top, 6);
    EXPECT_EQ(g.box_bottom, 21);
    EXPECT_EQ(g.mark[2][1], 9);
    EXPECT_EQ(check_box_geometry(20, 144).label_left, 36);
}

}  // namespace
}  // namespace vorn::tray
