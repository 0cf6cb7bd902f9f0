/*
 * Checks the reading of say-as content for each interpret-as type, with a table of inputs and the
 * words expected for them. Content that does not fit its type mostly comes back as written, so the
 * table mixes readable values with malformed and oversized ones. A separate test pins down which
 * white space is trimmed.
 */
#include "BrenvoAudio/TTS/SSML/SayAsInterpreter.h"

#include <gtest/gtest.h>

namespace {

using brenvo::SayAsInterpreter;

struct SayAsCase {
    const char* content;
    const char* interpretAs;
    const char* format;  // nullptr: none
    // The exact expected result; it equals the content where the input cannot be read as the
    // requested type.
    const char* spoken;
};

// Type and format names match in any case, and blanks around the type are ignored, as "ORDINAL "
// and "YMD" show. Dates without a format are read month first, so "13/01/2024" has no valid month
// and stays as written, while "12/25/2024" is read.
TEST(SayAsInterpreter, ReadsEveryFormat) {
    // Oversized ordinals keep their digits and take a suffix from the last two: 11, 12 and 13 give
    // "th", so a number ending in 112 gets "th" but one ending in 22 gets "nd". Years are read in
    // pairs, 1066 as ten sixty-six, with "oh" for a single last digit as in 1905, but 2000 and
    // 2007 are read as whole numbers. In fractions, 2 and 4 have words of their own, other
    // denominators use the ordinal, and a numerator other than one makes it plural: 3/8 is three
    // eighths.
    const SayAsCase cases[] = {
        {"ABC", "characters", nullptr, "A B C"},
        {"ok", "spell-out", nullptr, "o k"},
        {"1,234", "cardinal", nullptr, "one thousand two hundred thirty-four"},
        {"-5", "number", nullptr, "minus five"},
        {"12 apples", "cardinal", nullptr, "twelve"},
        {"3.5", "cardinal", nullptr, "three point five"},
        {"-0.25", "cardinal", nullptr, "minus zero point two five"},
        {"5-3", "cardinal", nullptr, "5-3"},
        {"abc", "cardinal", nullptr, "abc"},
        {"5000000000000000001", "cardinal", nullptr, "5000000000000000001"},  // too large to spell
        {"21st", "ordinal", nullptr, "twenty-first"},
        {"3", "ordinal", nullptr, "third"},
        {"13", "ordinal", nullptr, "thirteenth"},
        {"20", "ordinal", nullptr, "twentieth"},
        {"24", "ordinal", nullptr, "twenty-fourth"},
        {"100", "ordinal", nullptr, "one hundredth"},
        {"112", "ordinal", nullptr, "one hundred twelfth"},
        {"113", "ordinal", nullptr, "one hundred thirteenth"},
        {"122", "ordinal", nullptr, "one hundred twenty-second"},
        {"0", "ordinal", nullptr, "zeroth"},
        // Too large to spell: the digits with their own suffix.
        {"1000000000000000001", "ordinal", nullptr, "1000000000000000001st"},
        {"1000000000000000002", "ordinal", nullptr, "1000000000000000002nd"},
        {"1000000000000000003", "ordinal", nullptr, "1000000000000000003rd"},
        {"1000000000000000004", "ordinal", nullptr, "1000000000000000004th"},
        {"1000000000000000011", "ordinal", nullptr, "1000000000000000011th"},
        {"1000000000000000112", "ordinal", nullptr, "1000000000000000112th"},
        {"1000000000000000213", "ordinal", nullptr, "1000000000000000213th"},
        {"1000000000000000022", "ordinal", nullptr, "1000000000000000022nd"},
        {"1/1000000000000000003", "fraction", nullptr, "one 1000000000000000003rd"},
        {"3", "ORDINAL ", nullptr, "third"},
        {"4 0 7", "digits", nullptr, "four zero seven"},
        {"abc", "digits", nullptr, ""},
        {"(555) 123-4567", "telephone", nullptr, "five five five one two three four five six seven"},
        {"12/25/2024", "date", nullptr, "December twenty-fifth twenty twenty-four"},
        {"25.12.1999", "date", "dmy", "twenty-fifth December nineteen ninety-nine"},
        {"2024-03-05", "date", "YMD", "twenty twenty-four March fifth"},
        {"13/01/2024", "date", nullptr, "13/01/2024"},
        {"3/4", "date", "md", "March fourth"},
        {"4/3", "date", "dm", "fourth March"},
        {"1900", "date", "y", "nineteen hundred"},
        {"2000", "date", "y", "two thousand"},
        {"2007", "date", "y", "two thousand seven"},
        {"1066", "date", "y", "ten sixty-six"},
        {"1905", "date", "y", "nineteen oh five"},
        {"2010", "date", "y", "twenty ten"},
        {"7", "date", "m", "July"},
        {"9", "date", "d", "ninth"},
        {"12/25", "date", nullptr, "12/25"},
        {"14:30", "time", nullptr, "fourteen thirty"},
        {"9:05", "time", nullptr, "nine oh five"},
        {"10:00", "time", nullptr, "ten o'clock"},
        {"10:30:15", "time", nullptr, "ten thirty"},
        {"5'30\"", "time", nullptr, "five minutes thirty seconds"},
        {"3'", "time", nullptr, "three minutes"},
        {"1'1\"", "time", nullptr, "one minute one second"},
        {"45\"", "time", nullptr, "forty-five seconds"},
        {"noon", "time", nullptr, "noon"},
        {"1/2", "fraction", nullptr, "one half"},
        {"3/4", "fraction", nullptr, "three quarters"},
        {"5/2", "fraction", nullptr, "five halves"},
        {"2/3", "fraction", nullptr, "two thirds"},
        {"1/3", "fraction", nullptr, "one third"},
        {"3/8", "fraction", nullptr, "three eighths"},
        {"1/100", "fraction", nullptr, "one hundredth"},
        {"1 1/2", "fraction", nullptr, "one and one half"},
        {"2+3/4", "fraction", nullptr, "two and three quarters"},
        {"1/0", "fraction", nullptr, "1/0"},
        {"  1 Main St ", "address", nullptr, "  1 Main St "},
    };
    for (const SayAsCase& c : cases) {
        // Turns the null marker into an absent format, since building a string from a null pointer
        // is not allowed.
        const auto format = c.format ? std::optional<std::string>(c.format) : std::nullopt;
        // The rows have no names, so a failure prints the content and type to identify its row.
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, format), c.spoken)
            << c.content << " as " << c.interpretAs;
    }
}

TEST(SayAsInterpreter, TrimsOnlySpacesAndTabs) {
    EXPECT_EQ(SayAsInterpreter::interpret(" \t7 ", "cardinal"), "seven");
    // A line break is not trimmed, so it is still there in the unreadable content that is handed
    // back.
    EXPECT_EQ(SayAsInterpreter::interpret("\nnoon", "time"), "\nnoon");
}

}  // namespace
