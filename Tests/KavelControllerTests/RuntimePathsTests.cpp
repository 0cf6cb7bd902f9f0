/*
 * Checks how the application finds its resources and fonts, using temporary directory trees that
 * hold just the files a case needs. RuntimePaths::resolve gets the executable's folder and a
 * folder to search upwards from. The paths it returns then decide where AppFonts looks.
 */
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Controller/RuntimePaths.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kavel::app::AppFonts;
using kavel::app::RuntimePaths;

TEST(RuntimePaths, InstalledLayoutBesideTheExecutableComesFirst) {
    testsupport::TemporaryDirectory root;
    fs::create_directories(root / "prefix/bin");
    // The icon alone marks the installed layout: the menu icon and the fonts folder are returned
    // below although neither was created.
    testsupport::writeFile(root / "prefix/share/kavel/kavel.png", "icon");  // only the icon
    const auto paths = RuntimePaths::resolve(root / "prefix/bin", root.path());
    EXPECT_EQ(paths.repoRoot, root / "prefix/share/kavel");
    EXPECT_EQ(paths.menuIcon, root / "prefix/share/kavel/kavel_menu_template.png");
    // A set bundle path goes with fonts directly under the root; in the source tree it is unset
    // and the fonts are under assets.
    EXPECT_EQ(paths.bundlePath, root / "prefix/share/kavel");
    EXPECT_EQ(paths.fontsFolder(), root / "prefix/share/kavel/fonts");
}

TEST(RuntimePaths, SourceTreeIsFoundAtMostSevenParentsUp) {
    testsupport::TemporaryDirectory root;
    testsupport::writeFile(root / "tree/assets/kavel.png", "icon");
    const fs::path three = root / "tree/a/b/c";
    fs::create_directories(three);
    const auto paths = RuntimePaths::resolve({}, three);
    EXPECT_EQ(paths.repoRoot, root / "tree");
    EXPECT_FALSE(paths.bundlePath);
    EXPECT_EQ(paths.fontsFolder(), root / "tree/assets/fonts");

    // From folder 8 the tree is eight parents up, one more than the search climbs.
    const fs::path eight = root / "tree/1/2/3/4/5/6/7/8";
    fs::create_directories(eight);
    try {
        RuntimePaths::resolve({}, eight);
        ADD_FAILURE() << "expected a failure";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "KavelRuntime");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Could not locate app bundle or repo root.");
    }
}

TEST(AppFonts, OnlyTrueTypeAndOpenTypeFilesOfTheFolderAreListed) {
    testsupport::TemporaryDirectory root;
    // The upper-case ending of a.TTF shows that the extension is matched without regard to case.
    for (const char* name : {"a.TTF", "b.otf", "notes.txt", "c.woff2"})
        testsupport::writeFile(root / "assets/fonts" / name, "x");
    auto fonts = AppFonts::bundledFontURLs(RuntimePaths{root.path(), {}, {}, {}});
    // Sorted first, so the comparison doesn't depend on the order in which the folder is read.
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(fonts, (std::vector<fs::path>{root / "assets/fonts/a.TTF", root / "assets/fonts/b.otf"}));
    // A folder that doesn't exist gives an empty list, not an exception.
    EXPECT_TRUE(AppFonts::bundledFontURLs(RuntimePaths{root / "missing", {}, {}, {}}).empty());
}

}  // namespace
