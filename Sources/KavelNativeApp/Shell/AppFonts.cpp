/*
 * Finds the font files in the runtime's fonts folder and adds them to Qt's application fonts. One
 * flag marks the work as done, even when no font was found, so later calls return at once.
 */
#include "KavelNativeApp/Shell/AppFonts.h"

#include <QFontDatabase>
#include <QString>

namespace fs = std::filesystem;

namespace kavel::app {

namespace {
bool registered = false;
}

bool AppFonts::didRegister() { return registered; }

std::vector<fs::path> AppFonts::bundledFontURLs(const RuntimePaths& runtime) {
    std::vector<fs::path> fonts;
    std::error_code error;
    // A missing or unreadable folder sets the error code instead of throwing; the loop then ends
    // with the fonts found so far.
    for (fs::directory_iterator it(runtime.fontsFolder(), error), end; !error && it != end; it.increment(error)) {
        std::string extension = it->path().extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".ttf" || extension == ".otf") fonts.push_back(it->path());
    }
    return fonts;
}

void AppFonts::registerFonts(const RuntimePaths& runtime) {
    if (registered) return;
    for (const auto& font : bundledFontURLs(runtime))
        QFontDatabase::addApplicationFont(QString::fromStdString(font.string()));  // a failure is skipped
    registered = true;
}

}  // namespace kavel::app
