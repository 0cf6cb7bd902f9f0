#include "KavelNativeApp/Controller/Qt/AppFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace fs = std::filesystem;

namespace kavel::app {

namespace {
bool registered = false;
}

bool AppFonts::didRegister() {
    return registered;
}

std::vector<fs::path> AppFonts::bundledFontURLs(const RuntimePaths& runtime) {
    std::vector<fs::path> fonts;
    std::error_code error;
    for (fs::directory_iterator it(runtime.fontsFolder(), error), end; !error && it != end; it.increment(error)) {
        std::string extension = it->path().extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".ttf" || extension == ".otf") fonts.push_back(it->path());
    }
    return fonts;
}

void AppFonts::registerFonts(const RuntimePaths& runtime) {
    if (registered) return;
    QStringList families;
    for (const auto& font : bundledFontURLs(runtime))  // a failure is skipped
        families << QFontDatabase::applicationFontFamilies(
            QFontDatabase::addApplicationFont(QString::fromStdString(font.string())));
    // The static cuts of a variable font may carry its default instance in the family name
    // (Outfit's are "Outfit Thin", in every weight): the views ask for the family itself.
    for (const QString& family : families) {
        const QString base = family.section(QLatin1Char(' '), 0, -2);
        if (family.endsWith(QLatin1String(" Thin")) && !QFontDatabase::hasFamily(base))
            QFont::insertSubstitution(base, family);
    }
    registered = true;
}

}  // namespace kavel::app
