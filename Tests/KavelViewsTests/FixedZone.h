#pragma once
// Every presenter test runs in one fixed zone with summer time (Europe/Berlin) and the C locale,
// so day boundaries, "hh:mm a" and day names are the same on every machine.
#include "Platform/Core/DateFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace kavel::views::viewtests {

class FixedZone : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "Europe/Berlin", 1);
        setenv("LC_ALL", "C", 1);
        tzset();
        std::setlocale(LC_ALL, "C");
    }
    static platform::SystemTime at(const char* utc) { return *platform::parseISO8601(utc); }
};

}  // namespace kavel::views::viewtests
