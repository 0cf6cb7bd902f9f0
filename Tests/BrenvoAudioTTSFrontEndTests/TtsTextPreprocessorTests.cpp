/*
 * Checks the normaliser that rewrites text into speakable words: quotes, digit groups, ranges,
 * money, times, decimals, units, abbreviations and whole numbers. Each step is first tested alone,
 * then the full chain, where the order matters because one step's output is the next one's input.
 * Further tests follow phonetic overrides, from inline spans and SSML, whose word indices must
 * stay right while earlier words grow or shrink. The last large test compares the normal path with
 * one that runs every pattern, on fixed cases and on generated mixtures.
 */
#include "BrenvoAudio/TTS/TtsTextPreprocessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using brenvo::TtsTextPreprocessor;
using testing::ElementsAre;

// An input with its expected output. In the comparison test below, an empty output has a special
// meaning.
struct Pair {
    const char* input;
    const char* output;
};

// Takes a plain function pointer, so a step passed here must be a static function from view to
// string. The input is streamed to name the failing pair.
void expectStep(std::string (*step)(std::string_view), std::initializer_list<Pair> pairs) {
    for (const Pair& p : pairs) EXPECT_EQ(step(p.input), p.output) << p.input;
}

// Runs the full chain and drops the overrides, for tests that look at the text alone.
std::string normalised(std::string_view text) {
    return TtsTextPreprocessor::preprocessDetailed(text).text;
}

TEST(TtsTextPreprocessorSteps, EachStepAlone) {
    // The curly single quote serves as apostrophe and as closing quote; both become the ASCII
    // apostrophe.
    expectStep(TtsTextPreprocessor::processQuotes,
               {{"\u201CHello,\u201D it\u2019s \u2018x\u2019", "\"Hello,\" it's 'x'"}});
    // A comma goes when digits touch it on both sides, whatever the group size, so "3,5" becomes
    // "35". The blank after the comma is what keeps the list "1, 2, 3" apart.
    expectStep(TtsTextPreprocessor::processDigitGroups,
               {{"1,234,567", "1234567"}, {"3,5", "35"}, {"1, 2, 3", "1, 2, 3"}, {"a,1", "a,1"}});
    // Both currency signs must survive, since the currency step later reads each amount on its
    // own.
    expectStep(TtsTextPreprocessor::processRanges, {{"5-10", "5 to 10"}, {"$5-$10", "$5 to $10"}, {"a-b", "a-b"}});
    // One or two decimals are read as the smaller unit, a single digit counting as tens: "$1.5" is
    // fifty cents. Three decimals, as in "$1.999", are read digit by digit before the plural unit.
    // Each part takes its own singular or plural, and an amount too large to spell stays as
    // written.
    expectStep(TtsTextPreprocessor::processCurrencies, {{"$5", "five dollars"},
                                                        {"$1", "one dollar"},
                                                        {"$0.99", "zero dollars and ninety-nine cents"},
                                                        {"\u20AC1.01", "one euro and one cent"},
                                                        {"$1.5", "one dollar and fifty cents"},
                                                        {"\u00A32.50", "two pounds and fifty pence"},
                                                        {"\u00A30.01", "zero pounds and one penny"},
                                                        {"$1.999", "one point nine nine nine dollars"},
                                                        {"$5 million", "five million dollars"},
                                                        {"$2.5 billion", "two point five billion dollars"},
                                                        {"$99999999999999999999", "$99999999999999999999"}});
    // This step leaves the digits for the whole-number step to spell: "3:05" becomes "3 oh 5" here
    // and "three oh five" in the full chain. Minutes need two digits, so "3:5" is not a time.
    expectStep(TtsTextPreprocessor::processTimes, {{"3:00", "3 o'clock"},
                                                   {"3:05", "3 oh 5"},
                                                   {"10:30", "10 30"},
                                                   {"12:00", "12 o'clock"},
                                                   {"13:30", "13 30"},
                                                   {"3:5", "3:5"}});
    // A unit stuck to the number is split off with a blank, so the unit step can still find it
    // after "five". The final dot of "3.14." is a full stop and stays, and a minus sign is kept as
    // written.
    expectStep(TtsTextPreprocessor::processDecimalNumbers, {{"3.14 is pi", "three point one four is pi"},
                                                            {"1.5kg", "one point five kg"},
                                                            {"pi is 3.14.", "pi is three point one four."},
                                                            {"-3.5 ", "-three point five "}});
    // A unit is expanded after digits or a number word. The singular follows "1" or "one" directly
    // before the unit, so "one point five kg" is plural because "five" precedes it. "in" is also a
    // common word: "12 in" means inches, but "one in a million" must stay.
    expectStep(TtsTextPreprocessor::processAllUnits, {{"5kg", "5 kilograms"},
                                                      {"1 kg", "1 kilogram"},
                                                      {"12 in", "12 inches"},
                                                      {"3 ft", "3 feet"},
                                                      {"2 fl oz", "2 fluid ounces"},
                                                      {"10 lbs", "10 pounds"},
                                                      {"1 lb", "1 pound"},
                                                      {"20\u00B0C", "20 degrees Celsius"},
                                                      {"1\u00B0F", "1 degree Fahrenheit"},
                                                      {"one point five kg", "one point five kilograms"},
                                                      {"ONE kg", "ONE kilogram"},
                                                      {"Five KG", "Five kilograms"},  // the words ignore case
                                                      {"two Mi", "two miles"},
                                                      {"one in a million", "one in a million"},
                                                      {"2 cups", "2 cups"}});
    // Matching ignores case, and the dot belongs to the abbreviation: it is consumed, as in "Mr.
    // Smith", rather than left behind as a full stop.
    expectStep(TtsTextPreprocessor::processCommonAbbreviations, {{"cats vs dogs", "cats versus dogs"},
                                                                 {"cats vs. dogs", "cats versus dogs"},
                                                                 {"ETC", "etcetera"},
                                                                 {"Mr. Smith", "Mister Smith"},
                                                                 {"see e.g. this", "see for example this"},
                                                                 {"Dr.", "Doctor"}});
    // A blank alias removes the word but keeps the blanks around it, which gives two in a row. An
    // alias between slashes is a phonetic span and must pass through for the code that builds
    // overrides.
    expectStep(TtsTextPreprocessor::processAliasReplacement,
               {{"[NASA](N A S A)", "N A S A"}, {"a [x]( ) b", "a  b"}, {"[w](/w/)", "[w](/w/)"}, {"[x]", "[x]"}});
    // Digits inside a word such as "a1b" stay, as does a number too long for the integer type.
    expectStep(TtsTextPreprocessor::spellOutWholeNumbers, {{"105", "one hundred five"},
                                                           {"1000000", "one million"},
                                                           {"12345678901234567890123", "12345678901234567890123"},
                                                           {"a1b", "a1b"}});
}

TEST(TtsTextPreprocessorSteps, Pluralize) {
    // A final y becomes "ies" after a consonant, as in "city", but not after a vowel, as in "day";
    // a lone "y" has no letter before it and just takes an s. "foot" is irregular.
    const Pair cases[] = {{"inch", "inches"},  {"box", "boxes"}, {"dish", "dishes"}, {"day", "days"},
                          {"city", "cities"},  {"y", "ys"},      {"leaf", "leaves"}, {"knife", "knives"},
                          {"meter", "meters"}, {"foot", "feet"}};
    for (const Pair& c : cases) EXPECT_EQ(TtsTextPreprocessor::pluralize(c.input), c.output);
}

TEST(TtsTextPreprocessor, WholeNormalisationInOrder) {
    // Here the steps feed each other: "$5-$10" first becomes "$5 to $10", then each amount is
    // spelled. "5kg" becomes "5 kilograms" before the 5 turns into a word. An amount past the
    // spelling limit keeps its digits but still has its sign replaced by "dollars".
    const Pair cases[] = {
        {"", ""},
        {"\u201CHello,\u201D she said", "\"Hello,\" she said"},
        {"1,234,567", "one million two hundred thirty-four thousand five hundred sixty-seven"},
        {"1, 2, 3", "one, two, three"},
        {"5-10", "five to ten"},
        {"$5-$10", "five dollars to ten dollars"},
        {"$0.99", "zero dollars and ninety-nine cents"},
        {"3:00", "three o'clock"},
        {"3:05", "three oh five"},
        {"10:30", "ten thirty"},
        {"13:30", "thirteen thirty"},
        {"3.14 is pi", "three point one four is pi"},
        {"5kg", "five kilograms"},
        {"1 kg", "one kilogram"},
        {"1.5 kg", "one point five kilograms"},
        {"12 in", "twelve inches"},
        {"one in a million", "one in a million"},
        {"99999999999999999999", "99999999999999999999"},
        {"1000000000000000000", "1000000000000000000"},  // past the spell-out rules: as written
        {"9223372036854775807", "9223372036854775807"},
        {"$1000000000000000000", "1000000000000000000 dollars"},
        {"-5", "-five"},
        {"-3.5 ", "-three point five "},
        {"Dr. Who vs Mr. X", "Doctor Who versus Mister X"},
        {"[NASA](N A S A) rocks", "N A S A rocks"},
        {"plain words stay", "plain words stay"},
    };
    for (const Pair& c : cases) EXPECT_EQ(normalised(c.input), c.output) << c.input;
}

TEST(TtsTextPreprocessor, InlinePhoneticSpans) {
    auto r = TtsTextPreprocessor::preprocessDetailed("Say [tomato](/təˈmeɪtoʊ/) now");
    EXPECT_EQ(r.text, "Say tomato now");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // Indices start at zero, so "Say" is 0 and the span's word is 1.
    EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 1);
    EXPECT_EQ(r.phoneticOverrides[0].word, "tomato");
    EXPECT_EQ(r.phoneticOverrides[0].raw, "təˈmeɪtoʊ");
    EXPECT_THAT(r.phoneticOverrides[0].tokens, ElementsAre("təˈmeɪtoʊ"));
    EXPECT_EQ(r.phoneticOverrides[0].scalarTokens.size(), 9u);

    r = TtsTextPreprocessor::preprocessDetailed("[New York](/nuː jɔrk/) is big");
    EXPECT_EQ(r.text, "New York is big");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 0);
    // A span over two words gives one override, placed at the first of them; its phonemes are
    // split at the blank into two tokens.
    EXPECT_EQ(r.phoneticOverrides[0].word, "New York");
    EXPECT_THAT(r.phoneticOverrides[0].tokens, ElementsAre("nuː", "jɔrk"));

    r = TtsTextPreprocessor::preprocessDetailed("a[b](/x/)");
    EXPECT_EQ(r.text, "ab");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // The "a" touching the bracket counts as a word before the span, so the index is 1 although
    // the resulting text is the single word "ab".
    EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 1);

    r = TtsTextPreprocessor::preprocessDetailed("[2](/tuː/)");
    EXPECT_EQ(r.text, "two");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // The recorded word follows the text through the later steps: the span held "2", but the
    // whole-number step has spelled it out.
    EXPECT_EQ(r.phoneticOverrides[0].word, "two");

    // Blank phonemes, an empty word, an unclosed target and a letter between the two brackets each
    // prevent a span, and the text must come back unchanged.
    for (const char* notASpan : {"[word](/ /)", "[](/x/)", "[a](b", "[a]x(/y/)"}) {
        r = TtsTextPreprocessor::preprocessDetailed(notASpan);
        EXPECT_EQ(r.text, notASpan);
        EXPECT_TRUE(r.phoneticOverrides.empty()) << notASpan;
    }
}

TEST(TtsTextPreprocessor, TokenizePhonemeString) {
    auto [tokens, scalars] = TtsTextPreprocessor::tokenizePhonemeString(" h ə ");
    EXPECT_THAT(tokens, ElementsAre("h", "ə"));
    // Outer blanks are trimmed first, while an inner blank separates tokens and is still listed as
    // a scalar.
    EXPECT_THAT(scalars, ElementsAre("h", " ", "ə"));
    std::tie(tokens, scalars) = TtsTextPreprocessor::tokenizePhonemeString("  ");
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(scalars.empty());
}

TEST(TtsTextPreprocessor, SsmlOverridesFollowTheirWordThroughLaterSteps) {
    // "21" becomes two words and "5kg" three before the tag: the override must still land on "tomato".
    const auto r = TtsTextPreprocessor::preprocessDetailed(
        "I ate 21 eggs and 5kg of <phoneme ph=\"təˈmeɪtoʊ\">tomato</phoneme> on 3:05 with [bob](/bɑb/)");
    EXPECT_EQ(r.text, "I ate twenty-one eggs and five kilograms of tomato on three oh five with bob");
    ASSERT_EQ(r.phoneticOverrides.size(), 2u);
    EXPECT_EQ(r.phoneticOverrides[0].word, "tomato");
    // The hyphen splits "twenty-one" into two words: I 0, ate 1, twenty 2, one 3, eggs 4, and 5,
    // five 6, kilograms 7, of 8, tomato 9.
    EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 9);
    EXPECT_EQ(r.phoneticOverrides[1].word, "bob");
    // "3:05" has become three words by now: on 10, three 11, oh 12, five 13, with 14, bob 15.
    EXPECT_EQ(r.phoneticOverrides[1].wordIndex, 15);
}

// The normaliser runs a pattern only where a cheap scan says it could match; running every pattern
// over the whole text must give the same text and overrides. The cases aim at the scans' edges:
// units after digits and number words in any case, white space other than a blank, digits of
// other scripts, and characters that fold onto ASCII letters ("ſ", the Kelvin sign, "ﬅ").
TEST(TtsTextPreprocessor, ShortcutsGiveTheResultOfEveryPattern) {
    // "someone kg" and "x5kg" must stay, because "one" and "5" are there the tail of a longer
    // word. The no-break and thin spaces must count as white space before a unit, just as the tab
    // does.
    const Pair cases[] = {
        {"Five KG", "Five kilograms"},
        {"five Kg of rice", "five kilograms of rice"},
        {"TWENTY FIVE Mi away", "TWENTY FIVE miles away"},
        {"one hundred\tlb", "one hundred pounds"},
        {"one\u00A0kg", "one kilogram"},
        {"one point five kg", "one point five kilograms"},
        {"seven \u00B0C today", "seven degrees Celsius today"},
        {"ten fl oz", "ten fluid ounces"},
        {"someone kg", "someone kg"},
        {"one in a million", "one in a million"},
        {"five \u212Ag", ""},
        {"\u017Ft. Paul", ""},
        {"\uFB05. Paul", ""},
        {"\u0663 kg", ""},
        {"5\u00A0kg and 2\u2009m", "five kilograms and two meters"},
        {"x5kg", "x5kg"},
        {"3.5kg, 10 lbs", "three point five kilograms, ten pounds"},
        {"Mr. Smith vs. Mrs. Jones etc", "Mister Smith versus Missus Jones etcetera"},
        {"mister. first. vsx", "mister. first. vsx"},
        {"I.E. this, E.G. that, PROF. X", "that is this, for example that, Professor X"},
        {"caf\u00E9 dr. no", "caf\u00E9 Doctor no"},
        {"\u2018a\u2019 \u201Cb\u201D 1,000-2,000 at 9:05 for $3.50", ""},
        {"pi is 3.14. It weighs 12 g at 20:00, \u00A31 or \u20AC2.", ""},
        {"<speak>Give <say-as interpret-as=\"cardinal\">12</say-as> kg</speak>", ""},
        {"plain words stay, with no digits at all.", "plain words stay, with no digits at all."},
    };
    for (const Pair& c : cases) {
        const auto taken = TtsTextPreprocessor::preprocessDetailed(c.input);
        // The reference result: no scan decides here which patterns to run, so a difference means
        // that a scan skipped a pattern that would have matched.
        const auto every = TtsTextPreprocessor::preprocessRunningEveryPattern(c.input);
        EXPECT_EQ(taken.text, every.text) << c.input;
        EXPECT_EQ(taken.phoneticOverrides.size(), every.phoneticOverrides.size()) << c.input;
        // An empty output means that no fixed text is expected and the two paths merely have to
        // agree.
        if (*c.output != '\0') {
            EXPECT_EQ(taken.text, c.output) << c.input;
        }
    }

    // Mixtures of the same pieces, with overrides whose word indices depend on every step.
    const std::vector<std::string> pieces = {
        "five",   "Five",   "ONE",  "twenty", "point",   "kg",  "KG",   "Kg",   "g",        "m",      "mi",
        "in",     "s",      "min",  "fl oz",  "\u00B0C", "C",   "F",    "12",   "1",        "3.5",    "1,000",
        "5-10",   "$5",     "9:30", "Dr.",    "vs",      "St.", "e.g.", "etc.", "mr",       "the",    "\u017F",
        "\u212A", "\u0663", ",",    ".",      "\u00A0",  "\t",  "-",    "x",    "[a](/b/)", "\u2019", "caf\u00E9"};
    // A fixed seed gives the same 300 texts in every run, so a failure can be repeated.
    std::uint32_t seed = 7;
    // A linear congruential generator; unsigned arithmetic wraps by definition, so the sequence is
    // the same on every platform. The upper bits are used because the low bits of such a generator
    // repeat quickly. From seed 7 the first value is 19564.
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int text = 0; text < 300; ++text) {
        std::string input;
        // Gives 2 to 10 pieces; the first value, 19564, leaves 7 modulo 9 and so makes a text of
        // 9.
        const int length = 2 + static_cast<int>(next() % 9);
        for (int i = 0; i < length; ++i) {
            input += pieces[next() % pieces.size()];
            // Values 0 and 1 add nothing and 2 and 3 add a blank, so about half of the pieces are
            // glued to the next. That yields edge cases such as "12kg" or "xfive".
            const unsigned gap = next() % 4;
            if (gap != 0) input += gap == 1 ? "" : " ";
        }
        const auto taken = TtsTextPreprocessor::preprocessDetailed(input);
        const auto every = TtsTextPreprocessor::preprocessRunningEveryPattern(input);
        ASSERT_EQ(taken.text, every.text) << input;
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // length of the first.
        ASSERT_EQ(taken.phoneticOverrides.size(), every.phoneticOverrides.size()) << input;
        // Equal text does not prove equal overrides: a word index could have shifted in one path
        // while the text came out the same.
        for (std::size_t i = 0; i < taken.phoneticOverrides.size(); ++i)
            EXPECT_EQ(taken.phoneticOverrides[i].wordIndex, every.phoneticOverrides[i].wordIndex) << input;
    }
}

TEST(TtsTextPreprocessor, SsmlOverrideComesFirstOnEqualIndex) {
    // Both inputs are in ascending index order, and the merged list must be too. Index 1 occurs in
    // both: neither entry is dropped, and the one from the first argument comes first.
    auto merged =
        TtsTextPreprocessor::mergePhoneticOverrides({{.wordIndex = 1, .word = "s1"}, {.wordIndex = 3, .word = "s3"}},
                                                    {{.wordIndex = 1, .word = "m1"}, {.wordIndex = 2, .word = "m2"}});
    std::vector<std::string> words;
    for (const auto& o : merged) words.push_back(o.word);
    EXPECT_THAT(words, ElementsAre("s1", "m1", "m2", "s3"));
}

}  // namespace
