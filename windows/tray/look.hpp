#pragma once
// The look of the main window: scaling from 96-DPI units, the palette (fixed, or the system colours in
// high contrast), the fonts, the control table, and the colours of the drawn buttons and check box.

#include <array>
#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace vorn::tray {

using Colour = std::uint32_t;  // 0x00BBGGRR, as GDI takes it
constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}

// value × dpi / 96, rounded half away from zero as MulDiv rounds.
int scale_for_dpi(int value, int dpi);

// The system colours the high-contrast palette takes.
struct SystemColours {
    Colour button_face = 0;
    Colour window = 0;
    Colour window_text = 0;
    Colour gray_text = 0;
};

struct Palette {
    Colour background_bottom, background_top, panel_bottom, panel_top;
    Colour text, secondary_text, border, healthy, warning;
    Colour disabled_caption;
};
Palette make_palette(bool high_contrast, const SystemColours& system);

struct FontStyle {
    int size;    // character height in pixels at 96 DPI
    int weight;
};
inline constexpr FontStyle kNormalFont{14, 400};
inline constexpr FontStyle kTitleFont{25, 600};
inline constexpr FontStyle kSectionFont{20, 600};
inline constexpr char16_t kFontFace[] = u"Segoe UI";
// The height given to CreateFont: negative, so it is the character height.
inline int font_height(const FontStyle& f, int dpi) { return -scale_for_dpi(f.size, dpi); }

enum class ControlKind { Static, OwnerButton, CheckBox, DropList };
enum class FontRole { Title, Normal, Section };
// Statics the window keeps handles of, to set their texts and colours.
enum class StaticRole { None, StatusTitle, StatusDetail, LanLine1, LanLine2, Progress };

struct ControlLayout {
    int id;
    ControlKind kind;
    const char16_t* text;
    int x, y, width, height;  // 96-DPI units
    FontRole font;
    StaticRole role;
};
extern const std::array<ControlLayout, 21> kHelperControls;

inline constexpr int kClientWidth = 500;
inline constexpr int kClientHeight = 548;
inline constexpr std::uint8_t kWindowOpacity = 249;
// The status panel, 96-DPI units.
inline constexpr int kPanelLeft = 27, kPanelTop = 94, kPanelRight = 473, kPanelBottom = 181;
inline constexpr Colour kPanelShadow = rgb(220, 220, 222);

// The face of an owner-drawn button.
struct ButtonFace {
    Colour top, bottom, border, caption;
};
// Control 100 is the primary button, but only while enabled: a disabled one looks like any other.
ButtonFace button_face(const Palette& p, bool high_contrast, int id, bool enabled, bool pressed);

// The check box, relative to its control, 96-DPI units except `middle` (client pixels).
struct CheckBoxGeometry {
    int box_left, box_right, box_top, box_bottom;
    int mark[3][2];  // the check mark's three points
    int label_left;
};
CheckBoxGeometry check_box_geometry(int middle, int dpi);

}  // namespace vorn::tray
