/*
 * Checks how the app's name and support folder are chosen. The environment variable comes first,
 * then the information dictionary, then the fixed name under HOME; blank values count as absent at
 * each step.
 */
#include "KavelNativeApp/Controller/AppIdentity.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

using kavel::app::AppIdentity;
using kavel::app::InfoDictionary;

TEST(AppIdentity, SupportDirectoryFromEnvironmentIsTrimmedAndTakenLiterally) {
    testsupport::ScopedEnvironment env;
    env.set("KAVEL_SUPPORT_DIR", "  /tmp/kavel support \n");
    EXPECT_EQ(AppIdentity::supportDirectoryURL(), "/tmp/kavel support");
    // The tilde is not expanded to HOME.
    env.set("KAVEL_SUPPORT_DIR", "~/x");
    EXPECT_EQ(AppIdentity::supportDirectoryURL(), "~/x");
}

TEST(AppIdentity, BlankVariableAndSourceTreeRunUseHomeAndKavel) {
    testsupport::ScopedEnvironment env;
    env.set("HOME", "/home/someone").set("KAVEL_SUPPORT_DIR", " \t ");
    EXPECT_EQ(AppIdentity::displayName(), "Kavel");
    EXPECT_EQ(AppIdentity::supportDirectoryURL(), "/home/someone/Library/Application Support/Kavel");
}

TEST(AppIdentity, InformationDictionaryOrderAndBlankValues) {
    testsupport::ScopedEnvironment env;
    env.set("HOME", "/h").unset("KAVEL_SUPPORT_DIR");
    InfoDictionary info;
    // The blank display name is passed over and the bundle name is used, trimmed to "Kavel Beta".
    info.entries = {{"CFBundleDisplayName", "   "}, {"CFBundleName", " Kavel Beta "}};
    EXPECT_EQ(AppIdentity::displayName(info), "Kavel Beta");
    EXPECT_EQ(AppIdentity::supportDirectoryURL(info), "/h/Library/Application Support/Kavel Beta");

    // This key goes before the display name, but for the folder alone.
    info.entries["KavelSupportDirectoryName"] = "KavelDev";
    EXPECT_EQ(AppIdentity::supportDirectoryURL(info), "/h/Library/Application Support/KavelDev");

    info.entries["CFBundleDisplayName"] = 42;  // not a string: missing
    EXPECT_EQ(AppIdentity::stringValue("CFBundleDisplayName", info), std::nullopt);
    EXPECT_EQ(AppIdentity::displayName(info), "Kavel Beta");
}
