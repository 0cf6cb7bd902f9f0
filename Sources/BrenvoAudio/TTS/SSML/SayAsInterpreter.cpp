/*
 * Rewrites the content of a say-as element as the words to be spoken. The entry point picks an
 * interpreter by the requested kind; most of these filter or split the text, parse integers from
 * it, and build the phrase from shared helpers for cardinals, ordinals and years. An interpreter
 * that parses numbers hands its input back when it cannot make sense of it, so a bad value is
 * still spoken in some form. Ordinals serve dates and fractions as well as their own kind, so a
 * change to them shows up in all three.
 */
#include "BrenvoAudio/TTS/SSML/SayAsInterpreter.h"

#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <array>
#include <vector>

namespace brenvo {

namespace pt = platform::text;
using TtsText::parseInteger;

namespace {

// Entry 0 is a filler that lets the number itself be the index; callers check for 1 to 19 first.
// The month table below works the same way for 1 to 12.
const std::array<std::string, 20> ordinalWords = {"",          "first",     "second",      "third",      "fourth",
                                                  "fifth",     "sixth",     "seventh",     "eighth",     "ninth",
                                                  "tenth",     "eleventh",  "twelfth",     "thirteenth", "fourteenth",
                                                  "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

const std::array<std::string, 13> monthNames = {"",        "January",  "February", "March",  "April",
                                                "May",     "June",     "July",     "August", "September",
                                                "October", "November", "December"};

const pt::Regex& digitPattern() {
    static const pt::Regex r("\\d+");
    return r;
}
const pt::Regex& minutePattern() {
    static const pt::Regex r("(\\d+)'");
    return r;
}
const pt::Regex& secondPattern() {
    static const pt::Regex r("(\\d+)\"");
    return r;
}

// Numbers that cannot be spelled out stay as digits, so callers always get text to join.
std::string cardinal(int64_t n) {
    return TtsText::spellOut(n).value_or(std::to_string(n));
}

bool sayAsEndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isNumberCharacter(std::string_view character) {
    return pt::hasNumericType(pt::firstCodePoint(character));
}

// Empty pieces are dropped, so leading, trailing and doubled separators leave no trace: "/4" gives
// just "4".
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            if (i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Changes only the end of the spelled number: a final "one" becomes "first", "twenty" becomes
// "twentieth". Where the expected ending is not found, plain "th" is added, which is how "one
// hundred" gives "one hundredth" and "zero" gives "zeroth".
std::string addOrdinalSuffix(const std::string& words, int64_t number) {
    const int64_t lastTwo = number % 100;
    auto replaceEnding = [&](std::string_view ending, std::string_view replacement) -> std::optional<std::string> {
        if (!sayAsEndsWith(words, ending)) return std::nullopt;
        return words.substr(0, words.size() - ending.size()) + std::string(replacement);
    };
    // These are tested before the last digit, since 112 ends in "twelve" and not in "two"; without
    // this branch it would end in "twelveth".
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        static const std::array<std::pair<const char*, const char*>, 3> teens = {
            {{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
        if (auto r = replaceEnding(teens[static_cast<std::size_t>(lastTwo - 11)].first,
                                   teens[static_cast<std::size_t>(lastTwo - 11)].second))
            return *r;
    }
    std::optional<std::string> r;
    switch (number % 10) {
        case 1:
            r = replaceEnding("one", "first");
            break;
        case 2:
            r = replaceEnding("two", "second");
            break;
        case 3:
            r = replaceEnding("three", "third");
            break;
        case 5:
            r = replaceEnding("five", "fifth");
            break;
        case 8:
            r = replaceEnding("eight", "eighth");
            break;
        case 9:
            r = replaceEnding("nine", "ninth");
            break;
        case 0:
            r = replaceEnding("y", "ieth");
            break;
        default:
            break;
    }
    return r ? *r : words + "th";
}

std::string interpretCharacters(const std::string& text) {
    return joined(pt::graphemeClusters(text), " ");
}

// Only ASCII digits are named and everything else is skipped, so text without any gives an empty
// string.
std::string interpretDigits(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& c : pt::graphemeClusters(text))
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') names.push_back(TtsText::digitWords[c[0] - '0']);
    return joined(names, " ");
}

std::string interpretCardinal(const std::string& text) {
    // Number characters and the sign remain; a decimal point is kept too so that "3.5" reads as a
    // decimal rather than as the whole number 35.
    std::string kept;
    for (const std::string& c : pt::graphemeClusters(text))
        if (isNumberCharacter(c) || c == "-" || c == ".") kept += c;
    // With no point, grouping marks have already been filtered out, so "1,234" is read as 1234.
    const std::size_t point = kept.find('.');
    if (point == std::string::npos) {
        if (auto n = parseInteger(kept)) return cardinal(*n);
        return text;
    }
    const std::string integerPart = kept.substr(0, point);
    const std::string fraction = kept.substr(point + 1);
    // A trailing point, or a second one as in "1.2.3", makes the text come back unchanged.
    if (fraction.empty() || !parseInteger(fraction, false)) return text;
    std::string spoken;
    // The sign needs care because zero has none once parsed: "-.5" is caught here, and "-0.5" by
    // the check on the first character below. Both give "minus zero point five".
    if (integerPart == "-") {
        spoken = "minus zero";
    } else if (!integerPart.empty()) {
        auto n = parseInteger(integerPart);
        if (!n) return text;
        spoken = cardinal(*n);
        if (integerPart[0] == '-' && *n == 0) spoken = "minus " + spoken;
    }
    spoken += spoken.empty() ? "point " : " point ";
    // The fraction is read digit by digit, so "3.14" ends in "one four" and the zero in "3.05" is
    // not lost.
    return spoken + interpretDigits(fraction);
}

// Letters are filtered out before parsing, so "21st" is read as 21; a minus sign is dropped too.
std::string interpretOrdinal(const std::string& text) {
    std::string kept;
    for (const std::string& c : pt::graphemeClusters(text))
        if (isNumberCharacter(c)) kept += c;
    if (auto n = parseInteger(kept, false)) return SayAsInterpreter::ordinalWord(*n);
    return text;
}

std::string interpretTelephone(const std::string& text) {
    std::string kept;
    for (const std::string& c : pt::graphemeClusters(text))
        if (isNumberCharacter(c)) kept += c;
    return interpretDigits(kept);
}

// Splits four-digit years into pairs: 1905 is "nineteen oh five", 1900 "nineteen hundred", 2010
// "twenty ten". Numbers with fewer or more digits are read as plain cardinals.
std::string interpretYear(int64_t y) {
    if (y < 1000 || y > 9999) return cardinal(y);
    // This must come before the test for whole hundreds, which would give "twenty hundred".
    // Likewise 2001 to 2009 are taken out ahead of the "oh" form, so 2005 is "two thousand five".
    if (y == 2000) return "two thousand";
    if (y % 100 == 0) return cardinal(y / 100) + " hundred";
    if (y >= 2001 && y <= 2009) return "two thousand " + cardinal(y % 100);
    const int64_t lastTwo = y % 100;
    if (lastTwo >= 10) return cardinal(y / 100) + " " + cardinal(lastTwo);
    return cardinal(y / 100) + " oh " + cardinal(lastTwo);
}

// Takes the numbers in the order the format names them; {4, 7, 2020} as dmy gives "fourth July
// twenty twenty". An empty string means failure, either too few numbers or a bad month. Surplus
// numbers are ignored, and days are not checked against the month.
std::string formatDate(const std::vector<int64_t>& n, const std::string& format) {
    auto month = [](int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return monthNames[static_cast<std::size_t>(m)];
    };
    auto ordinal = [](int64_t d) { return SayAsInterpreter::ordinalWord(d); };
    std::vector<std::optional<std::string>> parts;
    auto need = [&](std::size_t count) { return n.size() >= count; };
    if (format == "dmy") {
        if (!need(3)) return {};
        parts = {ordinal(n[0]), month(n[1]), interpretYear(n[2])};
    } else if (format == "ymd") {
        if (!need(3)) return {};
        parts = {interpretYear(n[0]), month(n[1]), ordinal(n[2])};
    } else if (format == "md") {
        if (!need(2)) return {};
        parts = {month(n[0]), ordinal(n[1])};
    } else if (format == "dm") {
        if (!need(2)) return {};
        parts = {ordinal(n[0]), month(n[1])};
    } else if (format == "y") {
        if (!need(1)) return {};
        parts = {interpretYear(n[0])};
    } else if (format == "m") {
        if (!need(1)) return {};
        parts = {month(n[0])};
    } else if (format == "d") {
        if (!need(1)) return {};
        parts = {ordinal(n[0])};
    } else {
        // Any other format string is read as month, day, year.
        if (!need(3)) return {};
        parts = {month(n[0]), ordinal(n[1]), interpretYear(n[2])};
    }
    std::vector<std::string> words;
    for (const auto& p : parts) {
        if (!p) return {};  // a month outside 1 to 12 voids the whole date
        words.push_back(*p);
    }
    return joined(words, " ");
}

// Only the runs of digits matter, so any separator works and a hyphen is never taken for a minus
// sign: "2020-7-4" gives 2020, 7 and 4. Without a format the order is month, day, year.
std::string interpretDate(const std::string& text, const std::optional<std::string>& format) {
    std::vector<int64_t> numbers;
    for (const auto& m : digitPattern().matches(text))
        if (auto n = parseInteger(m.group(0))) numbers.push_back(*n);
    if (numbers.empty()) return text;
    const std::string spoken = formatDate(numbers, format ? pt::lowercased(*format) : "mdy");
    return spoken.empty() ? text : spoken;
}

// The first number before ' is minutes and the first before " is seconds, so 5'30" becomes "five
// minutes thirty seconds". A part that is zero or absent is left out, and if both are, the text is
// returned. Seconds above 59 are not carried into minutes.
std::string interpretDuration(const std::string& text) {
    int64_t minutes = 0;
    int64_t seconds = 0;
    if (auto m = minutePattern().firstMatch(text)) minutes = parseInteger(m->group(1)).value_or(0);
    if (auto m = secondPattern().firstMatch(text)) seconds = parseInteger(m->group(1)).value_or(0);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? text : joined(parts, " ");
}

// 9:00 reads "nine o'clock", 9:05 "nine oh five" and 9:30 "nine thirty". Hours and minutes are not
// checked against the clock's range.
std::string clockReading(int64_t hour, int64_t minute) {
    if (minute == 0) return cardinal(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return cardinal(hour) + " oh " + cardinal(minute);
    return cardinal(hour) + " " + cardinal(minute);
}

// Pieces that do not parse are skipped, and fewer than two numbers returns the text. A third
// number, such as seconds, is not spoken.
std::string interpretClockTime(const std::string& text) {
    std::vector<int64_t> numbers;
    for (const std::string& piece : split(text, ':'))
        if (auto n = parseInteger(pt::trimmed(piece, pt::isSpaceSeparatorOrTab))) numbers.push_back(*n);
    if (numbers.size() < 2) return text;
    return clockReading(numbers[0], numbers[1]);
}

std::string interpretTime(const std::string& text) {
    // Quote marks are looked for first, so text holding both a quote mark and a colon is treated
    // as a duration.
    if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) return interpretDuration(text);
    if (text.find(':') != std::string::npos) return interpretClockTime(text);
    return text;
}

// Halves and quarters have their own words; other denominators use the ordinal, with an "s" unless
// the numerator is 1, so 2/3 is "two thirds".
std::string spellFraction(int64_t numerator, int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? "one half" : cardinal(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : cardinal(numerator) + " quarters";
    if (numerator == 1) {
        // "one hundredth", not "one one hundredth": the ordinal may already start with its "one".
        const std::string ordinal = SayAsInterpreter::ordinalWord(denominator);
        return ordinal.rfind("one ", 0) == 0 ? ordinal : "one " + ordinal;
    }
    return cardinal(numerator) + " " + SayAsInterpreter::ordinalWord(denominator) + "s";
}

// Needs exactly two parts around the slash, so "1/2/3" fails, as does a denominator below 1.
// Spaces beside the slash are trimmed away.
std::optional<std::string> parseFractionPart(const std::string& text) {
    const auto pieces = split(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    auto numerator = parseInteger(pt::trimmed(pieces[0], pt::isSpaceSeparatorOrTab));
    auto denominator = parseInteger(pt::trimmed(pieces[1], pt::isSpaceSeparatorOrTab));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

// Both "1 1/2" and "1+1/2" become "one and one half". A plain fraction with a space in it, such as
// "3 /4", also splits in two, but "/4" alone is no fraction, so it falls through and is read whole
// as "three quarters".
std::string interpretFraction(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const auto pieces = split(spaced, ' ');
    if (pieces.size() == 2) {
        auto whole = parseInteger(pieces[0]);
        auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return cardinal(*whole) + " and " + *fraction;
    }
    return parseFractionPart(spaced).value_or(text);
}

}  // namespace

// Takes 1 to 19 from the table and other spellable numbers through the suffix rules; 0 is not in
// the table's range and goes the second way.
std::string SayAsInterpreter::ordinalWord(int64_t number) {
    if (number >= 1 && number <= 19) return ordinalWords[static_cast<std::size_t>(number)];
    if (auto words = TtsText::spellOut(number)) return addOrdinalSuffix(*words, number);
    // Past the spelled range the digits stay, with the suffix English gives them ("…01st").
    const uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    const uint64_t lastTwo = magnitude % 100;
    const uint64_t last = magnitude % 10;
    const char* suffix = "th";
    // Endings 11 to 13 keep "th" although their last digit is 1, 2 or 3: a number ending in 11
    // gets "th", one ending in 21 gets "st".
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1) suffix = "st";
        if (last == 2) suffix = "nd";
        if (last == 3) suffix = "rd";
    }
    return std::to_string(number) + suffix;
}

// The kind is matched without regard to case or outer spaces, and the interpreters see trimmed
// text. An unknown kind returns the content untouched, outer spaces included. Only dates use the
// format.
std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        const std::optional<std::string>& format) {
    const std::string kind = pt::lowercased(pt::trimmed(interpretAs, pt::isSpaceSeparatorOrTab));
    const std::string text = pt::trimmed(content, pt::isSpaceSeparatorOrTab);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
    if (kind == "ordinal") return interpretOrdinal(text);
    if (kind == "digits") return interpretDigits(text);
    if (kind == "date") return interpretDate(text, format);
    if (kind == "time") return interpretTime(text);
    if (kind == "telephone") return interpretTelephone(text);
    if (kind == "fraction") return interpretFraction(text);
    return std::string(content);
}

}  // namespace brenvo
