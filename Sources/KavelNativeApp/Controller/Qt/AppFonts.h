#pragma once
// Registers the application's own font files (TrueType and OpenType in the resources' fonts folder)
// with Qt for this process, once.
//   kavel::app::AppFonts::registerFonts(paths);   // a second call does nothing
// Thread-safety: GUI thread only (needs a QGuiApplication).
#include "KavelNativeApp/Controller/RuntimePaths.h"

#include <filesystem>
#include <vector>

namespace kavel::app {

class AppFonts {
public:
    static void registerFonts(const RuntimePaths& runtime);
    /// Direct entries of the fonts folder ending in .ttf or .otf (any case), in listing order.
    static std::vector<std::filesystem::path> bundledFontURLs(const RuntimePaths& runtime);
    static bool didRegister();
};

}  // namespace kavel::app
