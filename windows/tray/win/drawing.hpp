#pragma once
// The drawing of the main window: the palette and fonts fixed at start, the background with its status
// panel, the owner-drawn buttons and the check box.

#include <windows.h>

#include "tray/look.hpp"

namespace vorn::win {

struct Look {
    int dpi = 96;
    bool high_contrast = false;
    tray::Palette palette{};
    HBRUSH background = nullptr;
    HFONT normal = nullptr, title = nullptr, section = nullptr;
};
Look& look();

// Before the main window: the screen DPI, the high-contrast flag, the palette and the brush.
void set_up_look();
// After the message loop: the fonts and the brush.
void release_look();
// After the window exists: layered and DWM title colours, outside high contrast.
void apply_window_look(HWND hwnd);

int scaled(int value);
HFONT create_scaled_font(const tray::FontStyle& spec);
HWND create_scaled_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y,
                           int width, int height, HFONT font);

void fill_gradient(HDC dc, const RECT& r, tray::Colour top, tray::Colour bottom);
void draw_rounded_rect(HDC dc, const RECT& r, int diameter, tray::Colour top, tray::Colour bottom,
                       tray::Colour border);
// The main window's background as it lies under a child at (x, y) of the client area.
void paint_helper_background(HWND main, HDC dc, int x_offset, int y_offset);
void draw_owner_button(HWND main, const DRAWITEMSTRUCT& item);
// Installs the check box's own drawing (outside high contrast).
void subclass_check_box(HWND check_box);

}  // namespace vorn::win
