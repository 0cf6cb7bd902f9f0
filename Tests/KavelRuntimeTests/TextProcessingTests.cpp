#include "KavelNativeApp/Runtime/CustomWordMatcher.h"
#include "KavelNativeApp/Runtime/FillerWordFilter.h"
#include "KavelNativeApp/Runtime/TranscriptFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

using kavel::app::CustomWord;
using kavel::app::CustomWordMatcher;
using kavel::app::FillerWordFilter;
using kavel::app::SpeechSegment;
using kavel::app::TranscriptFormatter;

TEST(FillerWordFilter, Table) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"", ""},
        {"um", ""},
        {"um, so I think", "So I think"},
        {"I, you know, went", "I, went"},
        {"LIKE, totally", "Totally"},
        {"like totally", "Like totally"},
        {"Uh. Okay", "Uh. Okay"},
        {"um?", "Um?"},
        {"a   b", "A b"},
        {"um\nokay", "Um\nokay"},
        {"\nhello um there", "\nhello there"},
        {"\tum hello\t", "Um hello"},
        {"We sort of kind of agreed", "We agreed"},
        {"I MEAN, it works", "It works"},
        {"you know,you know, fine", "Fine"},
        {"hmm... okay", "Hmm... okay"},
        {"éclair um time", "Éclair time"},
        {"ßeta", "SSeta"},
        // Phrases are whole words only: letters inside a word are never taken for a filler.
        {"mankind often", "Mankind often"},
        {"a kind offer", "A kind offer"},
        {"resort often", "Resort often"},
        {"unkind of them", "Unkind of them"},
    };
    for (const auto& c : cases) EXPECT_EQ(FillerWordFilter::apply(c.input), c.output) << '"' << c.input << '"';
}

TEST(CustomWordMatcher, SimilarityEitherSideOfTheThreshold) {
    EXPECT_NEAR(CustomWordMatcher::jaroWinklerSimilarity("marhta", "martha"), 0.961, 0.001);
    EXPECT_NEAR(CustomWordMatcher::jaroWinklerSimilarity("dwayne", "duane"), 0.84, 0.001);
    EXPECT_NEAR(CustomWordMatcher::jaroWinklerSimilarity("new", "new york"), 0.854, 0.001);
    EXPECT_NEAR(CustomWordMatcher::jaroSimilarity("marhta", "martha"), 0.944, 0.001);
    EXPECT_EQ(CustomWordMatcher::jaroSimilarity("", ""), 1.0);
    EXPECT_EQ(CustomWordMatcher::jaroSimilarity("", "a"), 0.0);
    EXPECT_EQ(CustomWordMatcher::jaroSimilarity("abc", "xyz"), 0.0);
    // Characters, not bytes: a precomposed and a decomposed "é" are the same character.
    EXPECT_EQ(CustomWordMatcher::jaroSimilarity("caf\xC3\xA9", "cafe\xCC\x81"), 1.0);
}

TEST(CustomWordMatcher, Table) {
    const auto word = [](const char* w, std::optional<std::string> r = std::nullopt) { return CustomWord::make(w, r); };
    const std::vector<CustomWord> kavel{word("cavel", "kavel")};
    const struct {
        const char* input;
        std::vector<CustomWord> words;
        const char* output;
    } cases[] = {
        {"", kavel, ""},
        {"Cavel is here", {}, "Cavel is here"},
        {"Cavel, is here", kavel, "kavel, is here"},
        {"marhta", {word("Martha")}, "Martha"},
        {"dwayne", {word("duane")}, "dwayne"},
        {"say  cavel ", kavel, "say  kavel "},
        {"... cavel", kavel, "... kavel"},
        {"cavel.", {word("cavel", "")}, "."},
        {"a cavel. b", {word("cavel", "")}, "a . b"},
        {"cavel?!", kavel, "kavel?!"},
        {"\xC3\x87"
         "AVEL",
         {word("\xC3\xA7"
               "avel",
               "kavel")},
         "kavel"},
        // Surrounding marks, brackets and quotes stay around the replacement.
        {",cavel", kavel, ",kavel"},
        {"(cavel)", kavel, "(kavel)"},
        {"\"cavel\",", kavel, "\"kavel\","},
        // A dictionary word of several words replaces only a run whose words all match.
        {"I love new things", {word("New York")}, "I love new things"},
        {"I love new york things", {word("New York")}, "I love New York things"},
        {"to new yorc.", {word("New York")}, "to New York."},
        {"new, york", {word("New York")}, "new, york"},
        // Ties keep the earlier entry; an exact match wins over an earlier similar one.
        {"cavel", {word("cavell", "A"), word("cavell", "B")}, "A"},
        {"cavel", {word("cavell", "A"), word("cavel", "B")}, "B"},
        // Malformed UTF-8 never matches, not even itself: case mapping would make all of it alike.
        {"x \xE2\x82 y", {word("\xFF\xFE", "z")}, "x \xE2\x82 y"},
        {"\xFF\xFE", {word("\xFF\xFE", "z")}, "\xFF\xFE"},
        {"caf\xFF", {word("cafe")}, "caf\xFF"},
        {"cavel", {word("cavel\xFF", "B")}, "cavel"},
        // Overlong forms of marks (".", "(", ")", "\"") are malformed bytes, never marks.
        {"\xC0\xAE"
         "cavel",
         kavel,
         "\xC0\xAE"
         "cavel"},
        {"say cavel\xC0\xAE now", kavel, "say cavel\xC0\xAE now"},
        {"\xE0\x80\xA8"
         "cavel\xE0\x80\xA9",
         kavel,
         "\xE0\x80\xA8"
         "cavel\xE0\x80\xA9"},
        {"\xF0\x80\x80\xA2"
         "cavel",
         kavel,
         "\xF0\x80\x80\xA2"
         "cavel"},
        {"\xED\xA0\x80"
         "cavel \xF4\x90\x80\x80",
         kavel,
         "\xED\xA0\x80"
         "cavel \xF4\x90\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(CustomWordMatcher::apply(c.input, c.words), c.output) << c.input;
}

namespace {

std::chrono::system_clock::time_point localTime(int hour, int minute, int second) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

brenvo::TimedSpeakerSegment speaker(const char* id, float start, float end) {
    return brenvo::TimedSpeakerSegment(id, std::vector<float>(256, 0.0f), start, end, 1.0f);
}

SpeechSegment piece(double start, const char* text) {
    return {start, start + 0.5, text, true};
}

}  // namespace

TEST(TranscriptFormatter, LinesLabelsAndTimes) {
    const auto two = localTime(14, 0, 0);
    using Diarization = std::optional<std::vector<brenvo::TimedSpeakerSegment>>;
    const std::vector<brenvo::TimedSpeakerSegment> speakers{speaker("A", 10, 12), speaker("B", 3, 5)};
    const struct {
        std::vector<SpeechSegment> mic;
        std::vector<SpeechSegment> system;
        Diarization diarization;
        std::chrono::system_clock::time_point start;
        const char* expected;
    } cases[] = {
        {{}, {}, std::nullopt, two, ""},
        {{piece(5, " Hello"), piece(6, " there")}, {}, std::nullopt, two, "[14:00:05] You: Hello there"},
        // Speaker ids never show; speakers are numbered by first appearance in time.
        {{},
         {{3, 4, "Morning."}, {10, 11, "Hi."}},
         speakers,
         two,
         "[14:00:03] Speaker 1: Morning.\n[14:00:10] Speaker 2: Hi."},
        {{}, {{3, 4, "x"}}, std::nullopt, two, "[14:00:03] Others: x"},
        {{}, {{3, 4, "x"}}, std::vector<brenvo::TimedSpeakerSegment>{}, two, "[14:00:03] Others: x"},
        // Only touching a diarized span is no overlap; a zero-length segment still counts 0.1 s.
        {{}, {{5, 6, "x"}}, speakers, two, "[14:00:05] Others: x"},
        {{}, {{4, 4, "x"}}, speakers, two, "[14:00:04] Speaker 1: x"},
        // Equal overlaps: the diarizer's earlier segment wins (B is listed first, A starts first).
        {{}, {{2, 3, "x"}}, std::vector{speaker("B", 2, 4), speaker("A", 0, 3)}, two, "[14:00:02] Speaker 2: x"},
        {{{7, 8, "mine"}}, {{7, 8, "theirs"}}, std::nullopt, two, "[14:00:07] You: mine\n[14:00:07] Others: theirs"},
        {{{1, 2, "a"}, {9, 10, "c"}},
         {{3, 4, "b"}},
         speakers,
         two,
         "[14:00:01] You: a\n[14:00:03] Speaker 1: b\n[14:00:09] You: c"},
        {{{5, 6, "late"}}, {}, std::nullopt, localTime(23, 59, 58), "[00:00:03] You: late"},
        {{{5, 6, ""}}, {}, std::nullopt, two, "[14:00:05] You: "},
        {{{5, 6, "\t spaced \t"}}, {}, std::nullopt, two, "[14:00:05] You: spaced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptFormatter::merge(c.mic, c.system, c.diarization, c.start), c.expected);
    }
}

TEST(TranscriptFormatter, TimesThatAreNotNumbersCountAsTheMeetingStart) {
    const auto two = localTime(14, 0, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(
        TranscriptFormatter::merge({{nan, nan, "a"}, {2, 3, "b"}}, {{3, 4, "d"}, {inf, -inf, "c"}}, std::nullopt, two),
        "[14:00:00] You: a\n[14:00:00] Others: c\n[14:00:02] You: b\n[14:00:03] Others: d");
    EXPECT_EQ(
        TranscriptFormatter::merge({{-inf, 1, "x"}}, {}, std::vector{speaker("A", NAN, 2), speaker("B", 0, 1)}, two),
        "[14:00:00] You: x");
}

TEST(TranscriptFormatter, TimesBeyondTheFloatRangeCountAsTheLargestFloat) {
    const auto two = localTime(14, 0, 0);
    const float largest = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    // The segment reaches the largest float, so B, listed first, covers it as fully as A does.
    EXPECT_EQ(TranscriptFormatter::merge({}, {{5, 1e300, "x"}},
                                         std::vector{speaker("B", 0, largest), speaker("A", 0, infinity)}, two),
              "[14:00:05] Speaker 1: x");
}

TEST(TranscriptFormatter, ConsecutiveTextsOfOneSpeakerNeverRunTogether) {
    const auto two = localTime(14, 0, 0);
    const struct {
        std::vector<SpeechSegment> mic;
        const char* expected;
    } cases[] = {
        // Word pieces are joined exactly as the recogniser spaced them.
        {{piece(1, " Hel"), piece(1.5, "lo"), piece(2, " there")}, "[14:00:01] You: Hello there"},
        // Whole sentences (whisper segments, one text per chunk) get exactly one space between them.
        {{{1, 2, "Hello there."}, {3, 4, "How are you"}}, "[14:00:01] You: Hello there. How are you"},
        {{{0, 0, "Hello"}, {10, 10, "world"}}, "[14:00:00] You: Hello world"},
        {{{1, 2, " Hello"}, {3, 4, " world."}}, "[14:00:01] You: Hello world."},
        {{{1, 2, "Hello "}, {3, 4, "world"}}, "[14:00:01] You: Hello world"},
        {{{1, 2, "line one\n"}, {3, 4, "line two"}}, "[14:00:01] You: line one\nline two"},
        {{{1, 2, "a"}, {2, 3, ""}, {3, 4, "b"}}, "[14:00:01] You: a b"},
        // A character cut between two texts is put back together, never split by a space.
        {{{1, 2, "caf\xC3"}, {3, 4, "\xA9 ok"}}, "[14:00:01] You: caf\xC3\xA9 ok"},
        {{{1, 2, "\xE2\x82"}, {3, 4, "\xAC"}}, "[14:00:01] You: \xE2\x82\xAC"},
        // A text that begins by extending the last character stays on it: a combining acute, a
        // joiner between two emoji, a Devanagari vowel sign.
        {{{1, 2, "cafe"}, {3, 4, "\xCC\x81 ok"}}, "[14:00:01] You: cafe\xCC\x81 ok"},
        {{{1, 2, "\xF0\x9F\x91\xA9"}, {3, 4, "\xE2\x80\x8D\xF0\x9F\x92\xBB"}},
         "[14:00:01] You: \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {{{1, 2, "\xE0\xA4\x95"}, {3, 4, "\xE0\xA4\xBE"}}, "[14:00:01] You: \xE0\xA4\x95\xE0\xA4\xBE"},
        // Nor is a character whose halves came in two texts: a flag's regional indicators (paired
        // from the start of their run), a Hangul syllable's leading consonant and vowel, or its
        // syllable and final consonant.
        {{{1, 2, "\U0001F1EB"}, {3, 4, "\U0001F1F7"}}, "[14:00:01] You: \U0001F1EB\U0001F1F7"},
        {{{1, 2, "\U0001F1EB\U0001F1F7\U0001F1E9"}, {3, 4, "\U0001F1EA"}},
         "[14:00:01] You: \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"},
        {{{1, 2, "\U0001F1EB\U0001F1F7"}, {3, 4, "\U0001F1E9\U0001F1EA"}},
         "[14:00:01] You: \U0001F1EB\U0001F1F7 \U0001F1E9\U0001F1EA"},
        {{{1, 2, "\u1100"}, {3, 4, "\u1161"}}, "[14:00:01] You: \u1100\u1161"},
        {{{1, 2, "\uAC00"}, {3, 4, "\u11A8"}}, "[14:00:01] You: \uAC00\u11A8"},
        {{{1, 2, "\uAC01"}, {3, 4, "\uAC00"}}, "[14:00:01] You: \uAC01 \uAC00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptFormatter::merge(c.mic, {}, std::nullopt, two), c.expected);
}
