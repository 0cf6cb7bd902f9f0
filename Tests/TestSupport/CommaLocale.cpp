/*
 * Compiles a small locale with localedef, points LOCPATH at it and switches the process over; the
 * destructor switches back to the name saved first.
 */
#include "TestSupport/CommaLocale.h"

#include "TestSupport/Subprocess.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

namespace testsupport {

CommaLocale::CommaLocale() {
    // Copied, because later setlocale calls may overwrite the returned string.
    if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
    const auto source = folder_ / "comma.def";
    // The temporary stream closes at the end of this statement, so localedef reads a complete
    // file.
    std::ofstream(source) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                             "grouping 3;3\nEND LC_NUMERIC\n";
    // -c: the other categories are left out on purpose; localedef warns and still writes.
    runProcess("/usr/bin/localedef",
               {"-c", "-i", source.string(), "-f", "ANSI_X3.4-1968", (folder_ / "xx_COMMA").string()});
    // Must come before setlocale, which looks for xx_COMMA in LOCPATH.
    environment_.set("LOCPATH", folder_.path().string());
    EXPECT_NE(std::setlocale(LC_ALL, "xx_COMMA"), nullptr) << "the comma locale could not be made";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
}

}  // namespace testsupport
