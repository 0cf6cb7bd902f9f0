/*
 * Rewrites text for speech: money, times, decimals, units, abbreviations and plain numbers become
 * words, and pronunciation markup becomes overrides tied to word indices. preprocess runs the
 * steps in a fixed order over one AnchoredText, each working on what the earlier ones left, so
 * specific readings take their digits before wholeNumbersStep spells the rest. Anchors of the SSML
 * overrides travel with the edits, are turned into word indices at the end and merged with what
 * phoneticStep found. Cheap scans let a step skip patterns that cannot match. runAlone serves the
 * public functions that apply a single step.
 */
#include "BrenvoAudio/TTS/TtsTextPreprocessor.h"

#include "BrenvoAudio/TTS/AnchoredText.h"
#include "BrenvoAudio/TTS/SSML/SSMLProcessor.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

namespace brenvo {

namespace pt = platform::text;
using TtsText::parseInteger;

namespace {

// ---- tables ----------------------------------------------------------------------------------

struct Currency {
    std::string_view symbol;
    std::string major;
    std::string minorSingular;
    std::string minorPlural;
};
// "pence" is already plural; one of them is a penny.
const std::array<Currency, 3> currencies = {
    {{"$", "dollar", "cent", "cents"}, {"\u00A3", "pound", "penny", "pence"}, {"\u20AC", "euro", "cent", "cents"}}};

using UnitTable = std::vector<std::pair<std::string, std::string>>;
// Names from here go through unitName, so one that is plural already must also stand in
// pluralNames; without its entry there "degrees Celsius" would come out as "degrees Celsiuses".
// Order counts as well: unitsStep goes through tables and entries from first to last.
const std::array<UnitTable, 5>& unitTables() {
    static const std::array<UnitTable, 5> tables = {{
        {{"g", "gram"},
         {"kg", "kilogram"},
         {"mg", "milligram"},
         {"lb", "pound"},
         {"lbs", "pounds"},
         {"oz", "ounce"},
         {"t", "ton"},
         {"ton", "ton"}},
        {{"ml", "milliliter"},
         {"l", "liter"},
         {"cl", "centiliter"},
         {"dl", "deciliter"},
         {"fl oz", "fluid ounce"},
         {"cup", "cup"},
         {"pt", "pint"},
         {"qt", "quart"},
         {"gal", "gallon"},
         {"tsp", "teaspoon"},
         {"tbsp", "tablespoon"}},
        {{"mm", "millimeter"},
         {"cm", "centimeter"},
         {"m", "meter"},
         {"km", "kilometer"},
         {"in", "inch"},
         {"ft", "foot"},
         {"yd", "yard"},
         {"mi", "mile"}},
        {{"\u00B0C", "degrees Celsius"},
         {"\u00B0F", "degrees Fahrenheit"},
         {"\u00B0K", "degrees Kelvin"},
         {"C", "degrees Celsius"},
         {"F", "degrees Fahrenheit"}},
        {{"s", "second"}, {"sec", "second"}, {"min", "minute"}, {"hr", "hour"}, {"h", "hour"}},
    }};
    return tables;
}

// Names that are plural already: spoken as they are for any amount but one.
const std::vector<std::pair<std::string, std::string>> pluralNames = {{"pounds", "pound"},
                                                                      {"degrees Celsius", "degree Celsius"},
                                                                      {"degrees Fahrenheit", "degree Fahrenheit"},
                                                                      {"degrees Kelvin", "degree Kelvin"}};

// Abbreviations that are also everyday words: after number words ("one in a million") they are
// the word, not the unit. Digits before them ("12 in") still read as a measure.
bool isEverydayWord(const std::string& abbreviation) {
    return abbreviation == "in";
}

const std::vector<std::pair<std::string, std::string>>& commonAbbreviations() {
    // Dotted keys first, so "vs." takes its full stop before "vs" could leave it behind.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"vs.", "versus"}, {"etc.", "etcetera"}, {"e.g.", "for example"}, {"i.e.", "that is"},
        {"Mr.", "Mister"}, {"Mrs.", "Missus"},   {"Dr.", "Doctor"},       {"Prof.", "Professor"},
        {"St.", "Saint"},  {"vs", "versus"},     {"etc", "etcetera"}};
    return table;
}

// Both the number-words patterns and the look-up in UnitCandidates are made from this list, so the
// two agree on what counts as a number word. Entries must be lower case, because the look-up is
// done in folded text. "point" is there for decimals already spelled: "two point five kg" is read
// as one amount.
const std::vector<std::string> numberWords = {
    "zero",     "one",      "two",      "three",   "four",     "five",     "six",     "seven",   "eight",
    "nine",     "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",   "thirty",  "forty",    "fifty",    "sixty",   "seventy", "eighty",
    "ninety",   "hundred",  "thousand", "million", "billion",  "trillion", "point"};

// ---- pattern helpers -------------------------------------------------------------------------

/// Replaces each match (last to first) whose replacement is given; others stay. True when the
/// text changed.
bool replaceEach(AnchoredText& t, const pt::Regex& regex,
                 const std::function<std::optional<std::string>(const pt::RegexMatch&)>& replacement) {
    // The matches are found in this copy, so their byte ranges refer to it while t.text changes
    // below. Going from the last match to the first keeps the ranges still to come valid, since an
    // edit moves only the bytes after it.
    const std::string snapshot = t.text;
    const auto found = regex.matches(snapshot);
    bool changed = false;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (auto r = replacement(*it)) {
            t.replace(it->range().start, it->range().end, *r);
            changed = true;
        }
    }
    return changed;
}

std::string spellOrDigits(int64_t value, const std::string& digits) {
    return TtsText::spellOut(value).value_or(digits);
}

// Names digits one by one, so zeros count: "05" gives "zero five" and "14" gives "one four".
std::string fractionDigitNames(std::string_view digits) {
    std::string out;
    for (char c : digits) {
        if (c < '0' || c > '9') continue;
        if (!out.empty()) out += ' ';
        out += TtsText::digitWords[c - '0'];
    }
    return out;
}

bool preprocessorEndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isAsciiDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- shortcuts -------------------------------------------------------------------------------
// Every pattern costs a whole pass over the text, and most texts give most patterns nothing to
// find (a 10,000-word text took about a second through some fifty unit and abbreviation passes).
// The scans below read the text once and tell whether a pattern could match at all; the pattern
// runs only then. Each is a necessary condition of its pattern, never a guess, so the result is
// the one of running every pattern (Shortcuts::none runs them all, for the checks).

enum class Shortcuts { taken, none };

/// The code point at byte `i` and its length; a malformed byte reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
    // Requires i < s.size(). The shift drops the length bits of the lead byte: for "£" (C2 A3) the
    // length is 2, 0xC2 & 0x1F leaves 2, and (2 << 6) | 0x23 gives 0xA3. The returned length is at
    // least 1, so a scan that adds it moves on even over malformed bytes.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > s.size()) return {0xFFFD, 1};
    char32_t c = b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// A decimal digit (`\d`) of any script somewhere in the text.
bool mayHoldDigit(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            if (isAsciiDigit(s[i])) return true;
            ++i;
            continue;
        }
        const auto [c, length] = codePointAt(s, i);
        if (pt::isDecimalDigit(c)) return true;
        i += length;
    }
    return false;
}

bool holds(std::string_view s, char c) {
    return s.find(c) != std::string_view::npos;
}
bool holds(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

/// Characters whose case folding holds an ASCII letter ("ſ" folds to "s", "ﬂ" to "fl", the Kelvin
/// sign to "k"): a case-insensitive pattern may match them where ASCII lower-casing sees no letter.
bool foldsOntoAsciiLetter(char32_t c) {
    switch (c) {
        case 0x00DF:
        case 0x0130:
        case 0x0149:
        case 0x017F:
        case 0x01F0:
        case 0x1E9E:
        case 0x212A:
            return true;
        default:
            return (c >= 0x1E96 && c <= 0x1E9A) || (c >= 0xFB00 && c <= 0xFB06);
    }
}

/// The text with ASCII letters lower-cased, for case-insensitive look-ups; nothing when the text
/// holds a character that folds onto an ASCII letter (then the patterns decide alone).
std::optional<std::string> asciiFolded(std::string_view s) {
    // Only single bytes are swapped, so the result has the same length and the same offsets as the
    // input. UnitCandidates depends on that when it looks up a range found in the original text.
    std::string out(s);
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b - 'A' + 'a');
            ++i;
            continue;
        }
        const auto [c, length] = codePointAt(out, i);
        if (foldsOntoAsciiLetter(c)) return std::nullopt;
        i += length;
    }
    return out;
}

/// The first byte after the white space (`\s`) that starts at `i`.
std::size_t skipWhitespace(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const char b = s[i];
        if (b == ' ' || (b >= '\t' && b <= '\r')) {
            ++i;
        } else if (static_cast<unsigned char>(b) >= 0x80) {
            const auto [c, length] = codePointAt(s, i);
            if (!pt::isWhitespace(c)) break;
            i += length;
        } else {
            break;
        }
    }
    return i;
}

// A position may equal s.size() when the number ends the text; substr accepts that and gives an
// empty view, which matches no unit.
bool startsAtAny(std::string_view s, const std::vector<std::size_t>& positions, std::string_view part) {
    return std::any_of(positions.begin(), positions.end(),
                       [&](std::size_t p) { return s.substr(p, part.size()) == part; });
}

/// Where a unit abbreviation could start in the units step's patterns: after the last digit of a
/// number and any white space (the digits pattern), and after a number word and at least one white
/// space (the number-words pattern, looked up in the folded text).
struct UnitCandidates {
    std::vector<std::size_t> afterDigits;
    std::vector<std::size_t> afterNumberWords;
    // Empty when asciiFolded declined the text. afterNumberWords then stays empty too and proves
    // nothing, so unitsStep runs the number-words patterns regardless.
    std::optional<std::string> folded;

    explicit UnitCandidates(std::string_view text) : folded(asciiFolded(text)) {
        static const std::unordered_set<std::string_view> words(numberWords.begin(), numberWords.end());
        // Digit runs and letter runs are taken whole. "2.5 kg" gives two digit runs: offset 1
        // after the "2", where the point stands, and offset 4 after the "5", where "kg" starts;
        // the second lets the pattern run. Taking letters whole keeps "stone" from counting as
        // "one".
        for (std::size_t i = 0; i < text.size();) {
            const auto [c, length] = codePointAt(text, i);
            if (c < 0x80 ? isAsciiDigit(static_cast<char>(c)) : pt::isDecimalDigit(c)) {
                std::size_t end = i + length;
                while (end < text.size()) {
                    const auto [d, n] = codePointAt(text, end);
                    if (!(d < 0x80 ? isAsciiDigit(static_cast<char>(d)) : pt::isDecimalDigit(d))) break;
                    end += n;
                }
                afterDigits.push_back(skipWhitespace(text, end));
                i = end;
            } else if (c < 0x80 && isAsciiLetter(static_cast<char>(c)) && folded) {
                std::size_t end = i + 1;
                while (end < text.size() && isAsciiLetter(text[end])) ++end;
                if (words.count(std::string_view(*folded).substr(i, end - i)) != 0) {
                    const std::size_t next = skipWhitespace(text, end);
                    if (next > end) afterNumberWords.push_back(next);
                }
                i = end;
            } else {
                i += length;
            }
        }
    }
};

/// Whether the folded text holds `key` (lower case) where a word boundary could precede it.
bool mayStartWord(std::string_view folded, std::string_view key) {
    // In "revs vs" the first "vs" follows "e" and is passed over, the second follows a space and
    // counts. A non-ASCII byte before the key is taken as a possible boundary, leaving the
    // decision to the pattern.
    for (std::size_t p = folded.find(key); p != std::string_view::npos; p = folded.find(key, p + 1)) {
        if (p == 0) return true;
        const char before = folded[p - 1];
        if (static_cast<unsigned char>(before) >= 0x80 ||
            !(isAsciiLetter(before) || isAsciiDigit(before) || before == '_'))
            return true;
    }
    return false;
}

// ---- steps on anchored text ------------------------------------------------------------------

void quotes(AnchoredText& t, Shortcuts shortcuts) {
    static const pt::Regex single("[\u2018\u2019]");
    static const pt::Regex doubled("[\u201C\u201D]");
    const bool all = shortcuts == Shortcuts::none;
    if (all || holds(t.text, "\u2018") || holds(t.text, "\u2019"))
        replaceEach(t, single, [](const auto&) { return std::string("'"); });
    if (all || holds(t.text, "\u201C") || holds(t.text, "\u201D"))
        replaceEach(t, doubled, [](const auto&) { return std::string("\""); });
}

void digitGroups(AnchoredText& t, Shortcuts shortcuts) {
    // The look-around leaves the digits out of the match, so neighbouring commas are each found:
    // "1,234,567" becomes "1234567".
    static const pt::Regex comma("(?<=\\d),(?=\\d)");
    if (shortcuts == Shortcuts::taken && !(holds(t.text, ',') && mayHoldDigit(t.text))) return;
    replaceEach(t, comma, [](const auto&) { return std::string(); });
}

void ranges(AnchoredText& t, Shortcuts shortcuts) {
    // Currency signs stay in the groups, so "$5-$10" becomes "$5 to $10" and currenciesStep can
    // still read both amounts.
    static const pt::Regex range("([\\$\u00A3\u20AC]?\\d+)-([\\$\u00A3\u20AC]?\\d+)");
    if (shortcuts == Shortcuts::taken && !(holds(t.text, '-') && mayHoldDigit(t.text))) return;
    replaceEach(t, range, [](const pt::RegexMatch& m) { return m.group(1) + " to " + m.group(2); });
}

// Reads one match of the money pattern, choosing between three forms: with scale words, with more
// than two decimals, and as major and minor units. Returning nothing leaves the match as it was,
// which happens when a digit is not ASCII or the major part does not fit 64 bits.
std::optional<std::string> readMoney(const std::string& match) {
    const Currency* currency = nullptr;
    for (const Currency& c : currencies)
        if (match.rfind(c.symbol, 0) == 0) currency = &c;
    if (!currency) return std::nullopt;
    const std::string amount = match.substr(currency->symbol.size());
    const std::size_t space = amount.find(' ');
    // space and point are npos when absent, and substr(0, npos) then takes the whole string. "2.5
    // billion" has its space at 3, giving number "2.5", major "2" and minor "5".
    const std::string number = amount.substr(0, space);
    const std::size_t point = number.find('.');
    const std::string majorDigits = number.substr(0, point);
    const std::string minorDigits = point == std::string::npos ? "" : number.substr(point + 1);
    if (!isAsciiDigits(majorDigits) || (point != std::string::npos && !isAsciiDigits(minorDigits))) return std::nullopt;
    auto major = parseInteger(majorDigits, false);
    if (!major) return std::nullopt;

    const std::string majorName = currency->major;
    if (space != std::string::npos) {
        // "$2.5 billion": the amount with its scale words, then the unit in the plural.
        std::string spoken = spellOrDigits(*major, majorDigits);
        if (!minorDigits.empty()) spoken += " point " + fractionDigitNames(minorDigits);
        return spoken + amount.substr(space) + " " + majorName + "s";
    }
    if (minorDigits.size() > 2) {
        // More than cents: read the amount as a decimal.
        return spellOrDigits(*major, majorDigits) + " point " + fractionDigitNames(minorDigits) + " " + majorName + "s";
    }
    std::string spoken = spellOrDigits(*major, majorDigits) + " " + majorName + (*major == 1 ? "" : "s");
    // The minor part is hundredths: "$1.5" is one dollar and fifty cents.
    int64_t minor = 0;
    if (!minorDigits.empty()) {
        minor = parseInteger(minorDigits, false).value_or(0);
        if (minorDigits.size() == 1) minor *= 10;
    }
    // "$3.00" stays "three dollars", since a zero minor part adds nothing; "£1.01" gives "one
    // pound and one penny".
    if (minor != 0) {
        spoken += " and " + spellOrDigits(minor, std::to_string(minor)) + " " +
                  (minor == 1 ? currency->minorSingular : currency->minorPlural);
    }
    return spoken;
}

void currenciesStep(AnchoredText& t, Shortcuts shortcuts) {
    if (shortcuts == Shortcuts::taken && !holds(t.text, '$') && !holds(t.text, "\u00A3") && !holds(t.text, "\u20AC"))
        return;
    // The scale words may repeat, so "$5 hundred million" is a single match and reads "five
    // hundred million dollars". They are matched in lower case with one space before each.
    static const pt::Regex money(
        "[\\$\u00A3\u20AC]\\d+(?:\\.\\d+)?(?:\\ hundred|\\ thousand|\\ (?:[bm]|tr)illion)*\\b|"
        "[\\$\u00A3\u20AC]\\d+\\.\\d\\d?\\b");
    replaceEach(t, money, [](const pt::RegexMatch& m) { return readMoney(m.group(0)); });
}

void timesStep(AnchoredText& t, Shortcuts shortcuts) {
    // 12-hour readings, and 24-hour clock times ("13:30" reads "thirteen thirty").
    static const pt::Regex time("\\b(?:[01]?\\d|2[0-3]):[0-5]\\d\\b");
    if (shortcuts == Shortcuts::taken && !(holds(t.text, ':') && mayHoldDigit(t.text))) return;
    // The result keeps digits for wholeNumbersStep to spell: "9:05" becomes "9 oh 5" and later
    // "nine oh five". Parsing drops a leading zero, so "09:00" gives "9 o'clock".
    replaceEach(t, time, [](const pt::RegexMatch& m) -> std::optional<std::string> {
        const std::string s = m.group(0);
        const std::size_t colon = s.find(':');
        auto hour = parseInteger(s.substr(0, colon), false);
        auto minute = parseInteger(s.substr(colon + 1), false);
        if (!hour || !minute) return std::nullopt;
        const std::string h = std::to_string(*hour);
        if (*minute == 0) return h + " o'clock";
        if (*minute <= 9) return h + " oh " + std::to_string(*minute);
        return h + " " + std::to_string(*minute);
    });
}

void decimalsStep(AnchoredText& t, Shortcuts shortcuts) {
    // A decimal before a closing mark at the end of a sentence or clause ("pi is 3.14.") is a decimal too.
    static const pt::Regex decimal("\\b\\d*\\.\\d+(?=\\s|[a-zA-Z]|$|[.,;:!?](?:\\s|$))");
    if (shortcuts == Shortcuts::taken && !(holds(t.text, '.') && mayHoldDigit(t.text))) return;
    const std::string snapshot = t.text;
    const auto found = decimal.matches(snapshot);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const std::string s = it->group(0);
        const std::size_t point = s.find('.');
        const std::string integerPart = s.substr(0, point);
        const std::string fraction = s.substr(point + 1);
        std::string spoken;
        // The integer part is empty when the point follows a letter directly: "v.5" becomes "v
        // point five". An integer part too large for 64 bits keeps its digits.
        if (!integerPart.empty()) {
            auto n = parseInteger(integerPart, false);
            spoken = n ? spellOrDigits(*n, integerPart) : integerPart;
        }
        spoken += " point " + fractionDigitNames(fraction);
        const std::size_t after = it->range().end;
        // A space parts the last digit name from a letter that follows: "2.5kg" becomes "two point
        // five kg", and unitsStep can then read "kg" after the number words. Without it the text
        // would run together as "fivekg".
        if (after < snapshot.size() && pt::isAlphabetic(pt::firstCodePoint(std::string_view(snapshot).substr(after))))
            spoken += ' ';
        t.replace(it->range().start, it->range().end, spoken);
    }
}

// Names in pluralNames are chosen from that table and never reach pluralize: "pounds" gives
// "pound" for one and "pounds" otherwise, while "inch" goes on to become "inches".
std::string unitName(const std::string& name, bool singular) {
    for (const auto& [plural, single] : pluralNames)
        if (name == plural) return singular ? single : plural;
    return singular ? name : TtsTextPreprocessor::pluralize(name);
}

struct UnitPatterns {
    std::string abbreviation;
    std::string foldedAbbreviation;  // ASCII lower case, as the number-words pattern may meet it
    std::string name;
    std::unique_ptr<pt::Regex> digits;
    std::unique_ptr<pt::Regex> words;  // absent for everyday words
};

const std::vector<std::vector<UnitPatterns>>& unitPatterns() {
    static const std::vector<std::vector<UnitPatterns>> all = [] {
        // Becomes an alternation, "zero|one|two" and so on. The order of short and long words does
        // not matter: for "sixty km" the regex tries "six", finds no white space after it and goes
        // on to "sixty".
        std::string wordList;
        for (const std::string& w : numberWords) {
            if (!wordList.empty()) wordList += '|';
            wordList += pt::Regex::escapedPattern(w);
        }
        std::vector<std::vector<UnitPatterns>> tables;
        for (const UnitTable& table : unitTables()) {
            std::vector<UnitPatterns> entries;
            for (const auto& [abbreviation, name] : table) {
                const std::string escaped = pt::Regex::escapedPattern(abbreviation);
                UnitPatterns p{abbreviation, pt::lowercased(abbreviation), name,
                               std::make_unique<pt::Regex>("\\b(\\d+(?:\\.\\d+)?)\\s*" + escaped + "\\b"), nullptr};
                if (!isEverydayWord(abbreviation))
                    p.words = std::make_unique<pt::Regex>(
                        "\\b((?:" + wordList + ")(?:\\s+(?:" + wordList + "))*)\\s+" + escaped + "\\b", true);
                entries.push_back(std::move(p));
            }
            tables.push_back(std::move(entries));
        }
        return tables;
    }();
    return all;
}

// Tries the units in table order, each first after digits, then after number words. The scan only
// compares prefixes: "5 meters" lets the pattern for "m" run, and the word boundary in the pattern
// turns it down.
void unitsStep(AnchoredText& t, Shortcuts shortcuts) {
    const bool all = shortcuts == Shortcuts::none;
    // Where an abbreviation could follow a number; found again whenever a pattern changed the text.
    std::optional<UnitCandidates> candidates;
    for (const auto& table : unitPatterns()) {
        for (const UnitPatterns& unit : table) {
            if (!all && !candidates) candidates.emplace(t.text);
            if (all || startsAtAny(t.text, candidates->afterDigits, unit.abbreviation)) {
                // A replacement shifts the bytes after it, which would leave the stored offsets
                // pointing at the wrong places.
                if (replaceEach(t, *unit.digits, [&](const pt::RegexMatch& m) {
                        const std::string number = m.group(1);
                        double value = 0;
                        // "1" and "1.0" both compare equal to 1 and take the singular; if parsing
                        // fails the value stays 0 and the plural is used.
                        std::from_chars(number.data(), number.data() + number.size(), value);
                        return number + " " + unitName(unit.name, value == 1.0);
                    }))
                    candidates.reset();
            }
            if (!unit.words) continue;
            if (!all && !candidates) candidates.emplace(t.text);
            if (all || !candidates->folded ||
                startsAtAny(*candidates->folded, candidates->afterNumberWords, unit.foldedAbbreviation)) {
                if (replaceEach(t, *unit.words, [&](const pt::RegexMatch& m) {
                        // Only the whole phrase "one" is singular: "One km" gives "One kilometer",
                        // and "one hundred km" gives "one hundred kilometers".
                        const std::string words = m.group(1);
                        return words + " " + unitName(unit.name, pt::lowercased(words) == "one");
                    }))
                    candidates.reset();
            }
        }
    }
}

void abbreviationsStep(AnchoredText& t, Shortcuts shortcuts) {
    struct Pattern {
        std::unique_ptr<pt::Regex> regex;
        std::string foldedKey;
        std::string expansion;
    };
    static const std::vector<Pattern> patterns = [] {
        std::vector<Pattern> out;
        for (const auto& [key, expansion] : commonAbbreviations()) {
            // A dotted key ends at its full stop: any following text but a letter or digit.
            const std::string right = key.back() == '.' ? "(?![\\p{L}\\p{N}])" : "\\b";
            out.push_back({std::make_unique<pt::Regex>("\\b" + pt::Regex::escapedPattern(key) + right, true),
                           pt::lowercased(key), expansion});
        }
        return out;
    }();
    // The folded text, made again whenever an expansion changed the text.
    std::optional<std::optional<std::string>> folded;
    for (const Pattern& pattern : patterns) {
        if (shortcuts == Shortcuts::taken) {
            // Two layers of optional: the outer one is empty when the fold has not been made for
            // the current text, the inner one when the text cannot be folded. In the second case
            // no pattern is skipped.
            if (!folded) folded = asciiFolded(t.text);
            if (*folded && !mayStartWord(**folded, pattern.foldedKey)) continue;
        }
        const std::string& e = pattern.expansion;
        if (replaceEach(t, *pattern.regex, [&](const auto&) { return e; })) folded.reset();
    }
}

void aliasStep(AnchoredText& t, Shortcuts) {
    if (t.text.find('[') == std::string::npos || t.text.find("](") == std::string::npos) return;
    static const pt::Regex aliasRegex("\\[[^\\[\\]]{1,256}\\]\\(\\s*([^\\)]{1,512}?)\\s*\\)");
    replaceEach(t, aliasRegex, [](const pt::RegexMatch& m) -> std::optional<std::string> {
        const std::string alias = pt::trimmed(m.group(1), pt::isWhitespaceOrNewline);
        // A value between slashes is phoneme text and stays for phoneticStep. The size check keeps
        // a lone "/" from serving as both the opening and the closing slash; it is read as an
        // alias.
        if (alias.size() >= 2 && alias.front() == '/' && alias.back() == '/') return std::nullopt;
        return alias;
    });
}

void wholeNumbersStep(AnchoredText& t, Shortcuts shortcuts) {
    // The word boundaries leave digits inside a token alone: "B12" keeps its digits, while "12"
    // becomes "twelve". Numbers beyond 64 bits, or ones the formatter does not spell, stay as
    // written.
    static const pt::Regex number("\\b\\d+\\b");
    if (shortcuts == Shortcuts::taken && !mayHoldDigit(t.text)) return;
    replaceEach(t, number, [](const pt::RegexMatch& m) -> std::optional<std::string> {
        auto n = parseInteger(m.group(0), false);
        if (!n) return std::nullopt;
        return TtsText::spellOut(*n);
    });
}

struct PhoneticSpan {
    std::string word;
    std::string phonemes;
    std::vector<std::string> tokens;
    std::vector<std::string> scalarTokens;
    std::size_t end = 0;  // byte after ")"
};

// Expects '[' at open and reads "[word](/phonemes/)" from there. Nothing is returned at the first
// part that does not fit, and the caller then treats the bracket as plain text. For "[huh](/h ə/)"
// the word is "huh", the phonemes "h ə" and the tokens "h" and "ə".
std::optional<PhoneticSpan> parsePhoneticSpan(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size() && text[i] != ']') {
        // A second bracket ends the attempt; the caller goes on by one character and later tries
        // the inner one, so "[a [b](/x/)" still yields "b".
        if (text[i] == '[') return std::nullopt;
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    PhoneticSpan span;
    span.word = std::string(text.substr(open + 1, i - open - 1));
    if (i + 1 >= text.size() || text[i + 1] != '(' || i + 2 >= text.size()) return std::nullopt;
    const std::size_t contentStart = i + 2;
    const std::size_t close = text.find(')', contentStart);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string content = pt::trimmed(text.substr(contentStart, close - contentStart), pt::isWhitespaceOrNewline);
    if (content.size() < 2 || content.front() != '/' || content.back() != '/') return std::nullopt;
    span.phonemes = pt::trimmed(std::string_view(content).substr(1, content.size() - 2), pt::isWhitespaceOrNewline);
    if (span.phonemes.empty()) return std::nullopt;
    std::tie(span.tokens, span.scalarTokens) = TtsTextPreprocessor::tokenizePhonemeString(span.phonemes);
    if (span.tokens.empty() && span.scalarTokens.empty()) return std::nullopt;
    span.end = close + 1;
    return span;
}

// Walks the text once, counting words as it goes, and turns each "[word](/phonemes/)" into its
// plain word plus an override with that word's index. In "say [huh](/h ə/)" one word is complete
// at the bracket, so the index is 1. Markup that does not parse is counted as ordinary text.
std::vector<TtsPhoneticOverride> phoneticStep(AnchoredText& t) {
    std::vector<TtsPhoneticOverride> overrides;
    if (t.text.find('[') == std::string::npos) return overrides;
    overrides.reserve(4);
    struct Replacement {
        std::size_t start, end;
        std::string word;
    };
    std::vector<Replacement> replacements;
    // A reference to the text being walked, so edits are only collected here and made after the
    // loop.
    const std::string& text = t.text;
    int64_t count = 0;
    bool inWord = false;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '[') {
            if (auto span = parsePhoneticSpan(text, position)) {
                const std::string word =
                    pt::normalized(pt::trimmed(span->word, pt::isWhitespaceOrNewline), pt::NormalizationForm::nfc);
                if (!word.empty()) {
                    const int64_t index = count + (inWord ? 1 : 0);
                    int64_t inner = index;
                    bool innerFlag = false;
                    // Counts the words inside the replacement by the same rule, since the walk
                    // jumps over it. "[New York](/x/) city" has index 0; "New" is completed and
                    // "York" left open, so count goes on as 1 with inWord set, and "city" gets
                    // number 2.
                    for (const std::string& c : pt::graphemeClusters(word)) {
                        if (TtsText::isWordCharacter(c)) {
                            innerFlag = true;
                        } else if (innerFlag) {
                            ++inner;
                            innerFlag = false;
                        }
                    }
                    overrides.push_back({index, span->tokens, span->scalarTokens, span->phonemes, word});
                    replacements.push_back({position, span->end, word});
                    count = inner;
                    inWord = innerFlag;
                    position = span->end;
                    continue;
                }
            }
        }
        // One character (grapheme cluster) at a time from here.
        std::size_t next = position + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        // Extend to the whole cluster: combining marks and joiners belong to it.
        const std::string rest = text.substr(position, std::min<std::size_t>(text.size() - position, 64));
        // Only 64 bytes ahead are segmented; splitting the whole remainder for each character
        // would make the walk quadratic.
        const auto clusters = pt::graphemeClusters(rest);
        const std::string character = clusters.empty() ? text.substr(position, next - position) : clusters.front();
        if (TtsText::isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
        position += character.size();
    }
    // Going backwards keeps the earlier offsets valid, and using t.replace rather than assigning
    // to the text lets the SSML anchors follow.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) t.replace(it->start, it->end, it->word);
    return overrides;
}

// Runs a step without the others or any anchors, so later steps do not complete its result: for
// "9:05" processTimes returns "9 oh 5".
std::string runAlone(std::string_view text, void (*step)(AnchoredText&, Shortcuts)) {
    AnchoredText t{std::string(text), {}};
    step(t, Shortcuts::taken);
    return std::move(t.text);
}

TtsPreprocessingResult preprocess(std::string_view input, Shortcuts shortcuts) {
    AnchoredText t{std::string(input), {}};
    quotes(t, shortcuts);
    auto ssml = SSMLProcessor::processAnchored(t.text);
    t.text = std::move(ssml.result.text);
    // The SSML overrides stay tied to their text positions through every later step; their word
    // indices are counted once the text is final.
    t.anchors = std::move(ssml.contentOffsets);
    // The order matters because some steps consume digits that others would read differently.
    // Grouping commas go first, or currenciesStep would take just "$1" from "$1,250". Ranges
    // precede money, since "$5-$10" needs its digits next to the hyphen. wholeNumbersStep comes
    // last of the number steps, or "$5" would already be "$five".
    digitGroups(t, shortcuts);
    ranges(t, shortcuts);
    currenciesStep(t, shortcuts);
    timesStep(t, shortcuts);
    decimalsStep(t, shortcuts);
    unitsStep(t, shortcuts);
    abbreviationsStep(t, shortcuts);
    aliasStep(t, shortcuts);
    wholeNumbersStep(t, shortcuts);
    // Last of the text steps, because it counts words: numbers and units are spelled by now, and
    // "21" is one word while "twenty-one" is two.
    auto inline_ = phoneticStep(t);

    std::vector<TtsPhoneticOverride> ssmlOverrides = std::move(ssml.result.phoneticOverrides);
    // anchors[i] belongs to ssmlOverrides[i], so this pairing must be used before the sort below
    // changes the order.
    for (std::size_t i = 0; i < ssmlOverrides.size(); ++i)
        ssmlOverrides[i].wordIndex = TtsText::countCompleteWords(t.text, t.anchors[i]);
    // Ascending order is what the merge expects; phoneticStep already delivers its overrides that
    // way, as it walks from left to right. A stable sort keeps overrides with equal indices in the
    // order the SSML pass gave them.
    std::stable_sort(ssmlOverrides.begin(), ssmlOverrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
    return {std::move(t.text),
            TtsTextPreprocessor::mergePhoneticOverrides(std::move(ssmlOverrides), std::move(inline_))};
}

}  // namespace

// Applies English spelling rules in order, the irregular "foot" first: "inch" gives "inches",
// "city" "cities", "day" "days", "half" "halves". Anything else takes a plain "s", as in "gram" to
// "grams". A name that is plural already must not come here, since "pounds" would become
// "poundses".
std::string TtsTextPreprocessor::pluralize(const std::string& name) {
    if (name == "foot") return "feet";
    if (preprocessorEndsWith(name, "s") || preprocessorEndsWith(name, "x") || preprocessorEndsWith(name, "ch") ||
        preprocessorEndsWith(name, "sh"))
        return name + "es";
    if (preprocessorEndsWith(name, "y") && name.size() > 1) {
        const char before = name[name.size() - 2];
        if (std::string_view("aeiou").find(before) != std::string_view::npos) return name + "s";
        return name.substr(0, name.size() - 1) + "ies";
    }
    if (preprocessorEndsWith(name, "f")) return name.substr(0, name.size() - 1) + "ves";
    if (preprocessorEndsWith(name, "fe")) return name.substr(0, name.size() - 2) + "ves";
    return name + "s";
}

// Returns the phoneme tokens and the single code points. With white space inside, the pieces are
// the tokens: "h ə" gives "h", "ə" and the scalars "h", " ", "ə". Without it the whole text is one
// token: "hə" stays "hə", with the scalars "h" and "ə". Blank input gives two empty lists.
std::pair<std::vector<std::string>, std::vector<std::string>> TtsTextPreprocessor::tokenizePhonemeString(
    std::string_view text) {
    const std::string trimmed = pt::trimmed(text, pt::isWhitespaceOrNewline);
    if (trimmed.empty()) return {};
    std::vector<std::string> scalarTokens;
    std::vector<std::string> pieces;
    std::vector<char32_t> current;
    for (char32_t c : pt::codePoints(trimmed)) {
        scalarTokens.push_back(pt::fromCodePoints({c}));
        if (pt::isWhitespace(c)) {
            if (!current.empty()) pieces.push_back(pt::fromCodePoints(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(pt::fromCodePoints(current));
    if (pieces.size() >= 2) return {pieces, scalarTokens};
    return {{trimmed}, scalarTokens};
}

// Merges two lists that must each be ascending by wordIndex. On equal indices the SSML override
// goes first and both are kept: SSML indices 1, 4 with markdown indices 1, 2 give SSML 1, markdown
// 1, markdown 2, SSML 4.
std::vector<TtsPhoneticOverride> TtsTextPreprocessor::mergePhoneticOverrides(
    std::vector<TtsPhoneticOverride> ssml, std::vector<TtsPhoneticOverride> markdown) {
    if (ssml.empty()) return markdown;
    if (markdown.empty()) return ssml;
    std::vector<TtsPhoneticOverride> merged;
    merged.reserve(ssml.size() + markdown.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ssml.size() || j < markdown.size()) {
        // The bounds are tested before either element is read; when ssml is used up, markdown
        // still has an element, because the loop condition held.
        if (j == markdown.size() || (i < ssml.size() && ssml[i].wordIndex <= markdown[j].wordIndex))
            merged.push_back(std::move(ssml[i++]));
        else
            merged.push_back(std::move(markdown[j++]));
    }
    return merged;
}

std::string TtsTextPreprocessor::processQuotes(std::string_view text) {
    return runAlone(text, quotes);
}
std::string TtsTextPreprocessor::processDigitGroups(std::string_view text) {
    return runAlone(text, digitGroups);
}
std::string TtsTextPreprocessor::processRanges(std::string_view text) {
    return runAlone(text, ranges);
}
std::string TtsTextPreprocessor::processCurrencies(std::string_view text) {
    return runAlone(text, currenciesStep);
}
std::string TtsTextPreprocessor::processTimes(std::string_view text) {
    return runAlone(text, timesStep);
}
std::string TtsTextPreprocessor::processDecimalNumbers(std::string_view text) {
    return runAlone(text, decimalsStep);
}
std::string TtsTextPreprocessor::processAllUnits(std::string_view text) {
    return runAlone(text, unitsStep);
}
std::string TtsTextPreprocessor::processCommonAbbreviations(std::string_view text) {
    return runAlone(text, abbreviationsStep);
}
std::string TtsTextPreprocessor::processAliasReplacement(std::string_view text) {
    return runAlone(text, aliasStep);
}
// Spells each free-standing run of digits, so the steps that read digits in context have to come
// before: "9:05" would turn into "nine:five".
std::string TtsTextPreprocessor::spellOutWholeNumbers(std::string_view text) {
    return runAlone(text, wholeNumbersStep);
}
// The indices refer to the words of the text as given, with digits not spelled: in "a 21 [b](/x/)"
// the index of "b" is 2, whereas preprocess first makes "twenty-one" of the number and gets 3.
TtsPreprocessingResult TtsTextPreprocessor::processPhoneticReplacement(std::string_view text) {
    AnchoredText t{std::string(text), {}};
    auto overrides = phoneticStep(t);
    return {std::move(t.text), std::move(overrides)};
}

TtsPreprocessingResult TtsTextPreprocessor::preprocessDetailed(std::string_view input) {
    return preprocess(input, Shortcuts::taken);
}

// Gives the same result as preprocessDetailed as long as each scan is a necessary condition of its
// pattern. Whoever changes a pattern has to change its scan with it; comparing the two functions
// shows a scan that skips too much.
TtsPreprocessingResult TtsTextPreprocessor::preprocessRunningEveryPattern(std::string_view input) {
    return preprocess(input, Shortcuts::none);
}

}  // namespace brenvo
