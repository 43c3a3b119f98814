/*
 * Holds the measures and colours with which the main window is laid out and drawn. Sizes are kept
 * in 96-DPI units and pass through scale_for_dpi before use, in check_box_geometry directly and
 * for the control table by whoever creates the controls. make_palette settles the colours once for
 * normal or high-contrast display, and button_face chooses from that palette, adding fixed shades
 * outside high contrast.
 */
#include "tray/look.hpp"

#include <cstdlib>

namespace vorn::tray {

// The product is 64-bit so that large values cannot overflow. Half the divisor is added to the
// magnitude, not the signed value: 14 at 120 DPI is 17.5 and gives 18, and -14 gives -18.
int scale_for_dpi(int value, int dpi) {
    long long product = static_cast<long long>(value) * dpi;
    long long half = 48;
    return static_cast<int>(product >= 0 ? (product + half) / 96 : -((-product + half) / 96));
}

// The values are positional and must follow the field order of Palette. In high contrast, healthy
// and warning both become the window text colour, so the status is then told by its words alone.
Palette make_palette(bool high_contrast, const SystemColours& sys) {
    if (high_contrast)
        return {sys.button_face, sys.button_face, sys.window,      sys.window,      sys.window_text,
                sys.window_text, sys.window_text, sys.window_text, sys.window_text, sys.gray_text};
    return {rgb(227, 227, 229), rgb(248, 248, 249), rgb(239, 239, 241), rgb(255, 255, 255), rgb(28, 28, 31),
            rgb(72, 72, 76),    rgb(169, 169, 175), rgb(22, 111, 77),   rgb(154, 91, 12),   rgb(94, 94, 98)};
}

// The ids must equal the ControlId values, and statics have id 0 because they are told apart by
// role. Statics with empty text are filled at run time. The drop list's height of 115 includes its
// opened list, as Windows counts it. The last row repeats kVersionLine, so both change together.
const std::array<ControlLayout, 21> kHelperControls = {{
    {0, ControlKind::Static, u"砺衡考勤 VORN Time", 28, 20, 270, 35, FontRole::Title, StaticRole::None},
    {0, ControlKind::Static, u"Windows 服务助手", 29, 61, 180, 23, FontRole::Normal, StaticRole::None},
    {115, ControlKind::OwnerButton, u"重设管理员密码", 227, 48, 134, 34, FontRole::Normal, StaticRole::None},
    {0, ControlKind::Static, u"", 47, 111, 260, 29, FontRole::Section, StaticRole::StatusTitle},
    {0, ControlKind::Static, u"", 47, 148, 403, 24, FontRole::Normal, StaticRole::StatusDetail},
    {100, ControlKind::OwnerButton, u"打开管理后台", 326, 108, 131, 35, FontRole::Normal, StaticRole::None},
    {101, ControlKind::OwnerButton, u"启动", 29, 198, 102, 34, FontRole::Normal, StaticRole::None},
    {102, ControlKind::OwnerButton, u"暂停", 142, 198, 102, 34, FontRole::Normal, StaticRole::None},
    {103, ControlKind::OwnerButton, u"重启", 255, 198, 102, 34, FontRole::Normal, StaticRole::None},
    {104, ControlKind::OwnerButton, u"停止", 368, 198, 102, 34, FontRole::Normal, StaticRole::None},
    {0, ControlKind::Static, u"局域网访问", 29, 255, 160, 28, FontRole::Section, StaticRole::None},
    {0, ControlKind::Static, u"", 29, 292, 280, 24, FontRole::Normal, StaticRole::LanLine1},
    {0, ControlKind::Static, u"", 29, 326, 443, 24, FontRole::Normal, StaticRole::LanLine2},
    {110, ControlKind::OwnerButton, u"网络诊断", 265, 282, 96, 33, FontRole::Normal, StaticRole::None},
    {111, ControlKind::OwnerButton, u"放行局域网", 369, 282, 102, 33, FontRole::Normal, StaticRole::None},
    {0, ControlKind::Static, u"启动设置", 29, 366, 160, 28, FontRole::Section, StaticRole::None},
    {0, ControlKind::Static, u"后台服务启动方式", 29, 412, 190, 24, FontRole::Normal, StaticRole::None},
    {105, ControlKind::DropList, u"", 242, 408, 228, 115, FontRole::Normal, StaticRole::None},
    {106, ControlKind::CheckBox, u"登录 Windows 后显示托盘图标", 29, 451, 325, 27, FontRole::Normal, StaticRole::None},
    {107, ControlKind::OwnerButton, u"查看日志", 368, 448, 102, 32, FontRole::Normal, StaticRole::None},
    {0, ControlKind::Static, u"版本 2026.12.15.2", 29, 505, 445, 40, FontRole::Normal, StaticRole::Progress},
}};

ButtonFace button_face(const Palette& p, bool high_contrast, int id, bool enabled, bool pressed) {
    bool primary = id == 100 && enabled;
    ButtonFace f{};
    // High contrast ignores the pressed state: only the enabled primary button is filled with the
    // text colour.
    if (high_contrast) {
        if (primary)
            f = {p.text, p.text, p.text, 0};
        else
            f = {p.panel_top, p.panel_bottom, p.border, 0};
    } else if (primary) {
        f = {pressed ? rgb(32, 32, 34) : rgb(54, 54, 57), rgb(29, 29, 31), p.text, 0};
    } else if (pressed || !enabled) {
        f = {rgb(237, 237, 239), rgb(230, 230, 232), p.border, 0};
    } else {
        f = {rgb(253, 253, 254), rgb(239, 239, 241), p.border, 0};
    }
    // The primary face is dark, or the text colour in high contrast, so its caption takes the
    // panel colour to stay readable. Disabled and pressed buttons share a face and differ here.
    if (primary)
        f.caption = p.panel_bottom;
    else if (enabled)
        f.caption = p.text;
    else
        f.caption = p.disabled_caption;
    return f;
}

CheckBoxGeometry check_box_geometry(int middle, int dpi) {
    auto s = [dpi](int v) { return scale_for_dpi(v, dpi); };
    CheckBoxGeometry g{};
    g.box_left = s(1);
    g.box_right = s(16);
    g.box_top = middle - s(7);
    g.box_bottom = middle + s(8);
    // The y values are offsets from the middle: with middle 20 at 96 DPI the mark runs (4,20),
    // (7,23), (13,16) inside a box from y 13 to 28. Middle is already in pixels and must not be
    // scaled.
    int points[3][2] = {{4, 0}, {7, 3}, {13, -4}};
    for (int i = 0; i < 3; ++i) {
        g.mark[i][0] = s(points[i][0]);
        g.mark[i][1] = middle + s(points[i][1]);
    }
    g.label_left = s(24);
    return g;
}

}  // namespace vorn::tray
