/*
 * Paints the main window's background, buttons and check box with GDI from one shared Look.
 * set_up_look fills in its DPI, contrast flag, palette and brush and must run before anything is
 * scaled or painted; release_look frees its GDI objects at the end. Buttons and the check box
 * first repaint the piece of window background lying under them, then draw rounded shapes over it,
 * so their corners blend into the gradient. The check box gets its drawing by replacing its window
 * procedure, while the original still keeps its state.
 */
#include "tray/win/drawing.hpp"

#include <dwmapi.h>

#include "tray/win/wide.hpp"

namespace vorn::win {

namespace {
// Shared by all the drawing here and not locked, so it belongs to the thread that runs the window.
Look g_look;
WNDPROC g_check_box_proc = nullptr;
COLORREF cr(tray::Colour c) { return static_cast<COLORREF>(c); }
}  // namespace

Look& look() { return g_look; }

void set_up_look() {
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ::ReleaseDC(nullptr, screen);
    // Without a screen DC or a usable answer the scale falls back to 96 DPI, the unscaled size.
    g_look.dpi = dpi > 0 ? dpi : 96;
    HIGHCONTRASTW hc{};
    // The call fails unless the structure carries its size, and a failure counts as no high
    // contrast.
    hc.cbSize = sizeof hc;
    g_look.high_contrast =
        ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
    tray::SystemColours sys{::GetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_WINDOW), ::GetSysColor(COLOR_WINDOWTEXT),
                            ::GetSysColor(COLOR_GRAYTEXT)};
    g_look.palette = tray::make_palette(g_look.high_contrast, sys);
    g_look.background = ::CreateSolidBrush(cr(g_look.palette.background_bottom));
}

// Each handle is cleared after deletion, so a second call does nothing. The fonts must no longer
// be selected or used by a control.
void release_look() {
    for (HFONT* f : {&g_look.normal, &g_look.title, &g_look.section}) {
        if (*f) ::DeleteObject(*f);
        *f = nullptr;
    }
    if (g_look.background) ::DeleteObject(g_look.background);
    g_look.background = nullptr;
}

void apply_window_look(HWND hwnd) {
    if (g_look.high_contrast) return;
    LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    // A layered window stays invisible until its attributes are set, so on failure the style is
    // taken back and the window shows opaque.
    if (!::SetLayeredWindowAttributes(hwnd, 0, tray::kWindowOpacity, LWA_ALPHA))
        ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    // The results of both calls are ignored: a system that refuses them just keeps its usual title
    // bar.
    COLORREF caption = cr(g_look.palette.background_top), text = cr(g_look.palette.text);
    ::DwmSetWindowAttribute(hwnd, 35, &caption, sizeof caption);
    ::DwmSetWindowAttribute(hwnd, 36, &text, sizeof text);
}

int scaled(int value) { return tray::scale_for_dpi(value, g_look.dpi); }

// The caller owns the font; one stored in the Look is deleted by release_look.
HFONT create_scaled_font(const tray::FontStyle& spec) {
    return ::CreateFontW(tray::font_height(spec, g_look.dpi), 0, 0, 0, spec.weight, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                         wz(tray::kFontFace));
}

// Takes unscaled coordinates; a value already passed through scaled() would be enlarged twice. For
// a child window the menu parameter carries the control's id.
HWND create_scaled_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y,
                           int width, int height, HFONT font) {
    bool is_static = ::lstrcmpiW(cls, L"STATIC") == 0;
    HWND h = ::CreateWindowExW(is_static ? WS_EX_TRANSPARENT : 0, cls, text, style | WS_CHILD | WS_VISIBLE,
                               scaled(x), scaled(y), scaled(width), scaled(height), parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (h && font) ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return h;
}

void fill_gradient(HDC dc, const RECT& r, tray::Colour top, tray::Colour bottom) {
    if (top != bottom) {
        // GradientFill wants 16 bits a channel, so each byte moves to the high half. Colour
        // 0x00C08040 gives red 0x4000, green 0x8000 and blue 0xC000, red being the low byte.
        auto channel = [](tray::Colour c, int shift) { return static_cast<COLOR16>(((c >> shift) & 0xFF) << 8); };
        TRIVERTEX v[2] = {{r.left, r.top, channel(top, 0), channel(top, 8), channel(top, 16), 0},
                          {r.right, r.bottom, channel(bottom, 0), channel(bottom, 8), channel(bottom, 16), 0}};
        GRADIENT_RECT g{0, 1};
        if (::GradientFill(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_V)) return;
    }
    // Reached when both colours are equal, or as a plain fill when GradientFill fails.
    HBRUSH b = ::CreateSolidBrush(cr(bottom));
    ::FillRect(dc, &r, b);
    ::DeleteObject(b);
}

void draw_rounded_rect(HDC dc, const RECT& r, int diameter, tray::Colour top, tray::Colour bottom,
                       tray::Colour border) {
    int saved = ::SaveDC(dc);
    // A region leaves out its right and bottom edges, hence the added 1. It is combined with the
    // clip already set, so a button's own limits still hold. The DC keeps a copy, so the region
    // can be deleted afterwards.
    HRGN region = ::CreateRoundRectRgn(r.left, r.top, r.right + 1, r.bottom + 1, diameter, diameter);
    ::ExtSelectClipRgn(dc, region, RGN_AND);
    fill_gradient(dc, r, top, bottom);
    ::RestoreDC(dc, saved);
    ::DeleteObject(region);

    HPEN pen = ::CreatePen(PS_SOLID, 1, cr(border));
    HGDIOBJ old_pen = ::SelectObject(dc, pen);
    // The hollow brush lets RoundRect draw the outline only, leaving the gradient inside as it is.
    HGDIOBJ old_brush = ::SelectObject(dc, ::GetStockObject(HOLLOW_BRUSH));
    ::RoundRect(dc, r.left, r.top, r.right, r.bottom, diameter, diameter);
    ::SelectObject(dc, old_brush);
    ::SelectObject(dc, old_pen);
    ::DeleteObject(pen);
}

// Everything is shifted by (-x, -y), so the window's drawing lines up inside a child's DC: for a
// child at (40, 100), the window point (50, 120) lands at (10, 20). The caller sets the clip,
// since the whole background is drawn each time.
void paint_helper_background(HWND main, HDC dc, int x, int y) {
    const tray::Palette& p = g_look.palette;
    RECT client{};
    ::GetClientRect(main, &client);
    ::OffsetRect(&client, -x, -y);
    fill_gradient(dc, client, p.background_top, p.background_bottom);

    RECT panel{scaled(tray::kPanelLeft) - x, scaled(tray::kPanelTop) - y, scaled(tray::kPanelRight) - x,
               scaled(tray::kPanelBottom) - y};
    int corner = scaled(20);
    if (!g_look.high_contrast) {
        // Drawn first and a little lower, so the panel covers all but a thin strip at the bottom.
        RECT shadow = panel;
        ::OffsetRect(&shadow, 0, scaled(3));
        draw_rounded_rect(dc, shadow, corner, tray::kPanelShadow, tray::kPanelShadow, tray::kPanelShadow);
    }
    draw_rounded_rect(dc, panel, corner, p.panel_top, p.panel_bottom, p.border);
    if (!g_look.high_contrast) {
        // The inset of 12 clears the rounded corners, whose radius is 10, half the diameter of 20.
        // The line's height is kept to at least one pixel.
        int inset = scaled(12), top = panel.top + scaled(2);
        RECT highlight{panel.left + inset, top, panel.right - inset, top + (std::max)(1, scaled(1))};
        HBRUSH white = ::CreateSolidBrush(RGB(255, 255, 255));
        ::FillRect(dc, &highlight, white);
        ::DeleteObject(white);
    }
}

void draw_owner_button(HWND main, const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    bool enabled = (item.itemState & ODS_DISABLED) == 0;
    bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // The saved state undoes the clip, text colour and background mode together. The clip keeps
    // the background, drawn for the whole window, inside this button.
    int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    RECT on_parent{};
    ::GetWindowRect(item.hwndItem, &on_parent);
    ::MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&on_parent), 2);
    paint_helper_background(main, dc, on_parent.left, on_parent.top);

    tray::ButtonFace face =
        tray::button_face(g_look.palette, g_look.high_contrast, static_cast<int>(item.CtlID), enabled, pressed);
    RECT body = r;
    // draw_rounded_rect's clip region reaches one pixel past the rectangle, so the body is made
    // one pixel smaller to stay within the button.
    body.right -= 1;
    body.bottom -= 1;
    draw_rounded_rect(dc, body, scaled(16), face.top, face.bottom, face.border);

    wchar_t caption[64];
    int n = ::GetWindowTextW(item.hwndItem, caption, 64);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, cr(face.caption));
    HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    ::DrawTextW(dc, caption, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, old_font);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = r;
        ::InflateRect(&focus, -4, -4);
        ::DrawFocusRect(dc, &focus);
    }
    ::RestoreDC(dc, saved);
}

namespace {

// Serves both WM_PAINT and WM_PRINTCLIENT, so it draws only into the DC it is given. The checked
// state is asked of the control and not stored here.
void paint_check_box(HWND box, HDC dc) {
    HWND main = ::GetParent(box);
    const tray::Palette& p = g_look.palette;
    RECT r{};
    ::GetClientRect(box, &r);
    int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    RECT on_parent{};
    ::GetWindowRect(box, &on_parent);
    ::MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&on_parent), 2);
    paint_helper_background(main, dc, on_parent.left, on_parent.top);

    int middle = (r.top + r.bottom) / 2;
    tray::CheckBoxGeometry g = tray::check_box_geometry(middle, g_look.dpi);
    RECT square{g.box_left, g.box_top, g.box_right, g.box_bottom};
    bool checked = ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (checked) {
        draw_rounded_rect(dc, square, scaled(5), p.text, p.text, p.text);
        HPEN pen = ::CreatePen(PS_SOLID, scaled(2), RGB(255, 255, 255));
        HGDIOBJ old = ::SelectObject(dc, pen);
        ::MoveToEx(dc, g.mark[0][0], g.mark[0][1], nullptr);
        ::LineTo(dc, g.mark[1][0], g.mark[1][1]);
        ::LineTo(dc, g.mark[2][0], g.mark[2][1]);
        ::SelectObject(dc, old);
        ::DeleteObject(pen);
    } else {
        draw_rounded_rect(dc, square, scaled(5), p.panel_top, p.panel_bottom, p.border);
    }

    wchar_t label[64];
    int n = ::GetWindowTextW(box, label, 64);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, cr(p.text));
    HGDIOBJ old_font = ::SelectObject(dc, g_look.normal);
    RECT text{g.label_left, r.top, r.right, r.bottom};
    ::DrawTextW(dc, label, n, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // Windows can hide focus marks until the keyboard is used, and this flag tells whether they
    // are hidden now.
    LRESULT ui = ::SendMessageW(box, WM_QUERYUISTATE, 0, 0);
    if (::GetFocus() == box && !(ui & UISF_HIDEFOCUS)) {
        // DT_CALCRECT only measures, so the focus frame fits the label's width and not the whole
        // control.
        RECT measured{0, 0, 0, 0};
        ::DrawTextW(dc, label, n, &measured, DT_CALCRECT | DT_SINGLELINE);
        RECT focus{g.label_left, middle - scaled(9), g.label_left + (measured.right - measured.left),
                   middle + scaled(9)};
        ::InflateRect(&focus, scaled(2), scaled(1));
        ::DrawFocusRect(dc, &focus);
    }
    ::SelectObject(dc, old_font);
    ::RestoreDC(dc, saved);
}

LRESULT CALLBACK check_box_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Claims the erase as done: the painting covers the whole area, and a separate erase would
        // flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            paint_check_box(hwnd, dc);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            paint_check_box(hwnd, reinterpret_cast<HDC>(wp));
            return 0;
        default:
            break;
    }
    // The original procedure runs first, so the repaint asked for below already sees the new check
    // or focus state.
    LRESULT result = ::CallWindowProcW(g_check_box_proc, hwnd, msg, wp, lp);
    if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == BM_SETCHECK || msg == WM_UPDATEUISTATE)
        ::InvalidateRect(hwnd, nullptr, FALSE);
    return result;
}

}  // namespace

// Call once for a box: a second call would store check_box_proc as its own predecessor, and it
// would then call itself without end. One saved procedure serves every box, so they must share the
// same original.
void subclass_check_box(HWND check_box) {
    g_check_box_proc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(check_box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(check_box_proc)));
}

}  // namespace vorn::win
