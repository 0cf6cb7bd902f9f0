#pragma once
// The fixed palette every dashboard and onboarding view uses (sRGB; it does not follow the system
// appearance). The Qt layer turns these into QColor values for the views.
//
//   kavel::app::KavelTheme::accent().red    // 232
//
// Thread-safety: constants, built once on first use.
#include <cstdint>

namespace kavel::app {

struct ThemeColor {
    uint8_t red = 0, green = 0, blue = 0;
    double opacity = 1.0;
    bool operator==(const ThemeColor&) const = default;
};

struct KavelTheme {
    static constexpr ThemeColor backgroundDeep() { return {243, 239, 235}; }
    static constexpr ThemeColor backgroundBase() { return {250, 247, 244}; }
    static constexpr ThemeColor backgroundRaised() { return {255, 255, 255}; }
    static constexpr ThemeColor backgroundHover() { return {247, 240, 234}; }
    static constexpr ThemeColor surfacePrimary() { return {244, 234, 225}; }
    static constexpr ThemeColor surfaceSelected() { return {252, 228, 217}; }
    static constexpr ThemeColor surfaceBorder() { return {232, 227, 221}; }
    static constexpr ThemeColor textPrimary() { return {45, 42, 38}; }
    static constexpr ThemeColor textSecondary() { return {107, 101, 96}; }
    static constexpr ThemeColor textTertiary() { return {163, 158, 151}; }
    static constexpr ThemeColor accent() { return {232, 132, 92}; }
    static constexpr ThemeColor accentSubtle() {
        ThemeColor c = accent();
        c.opacity = 0.16;
        return c;
    }
    static constexpr ThemeColor recording() { return {217, 83, 79}; }
    static constexpr ThemeColor transcribing() { return {232, 164, 76}; }
    static constexpr ThemeColor success() { return {92, 184, 92}; }
};

}  // namespace kavel::app
