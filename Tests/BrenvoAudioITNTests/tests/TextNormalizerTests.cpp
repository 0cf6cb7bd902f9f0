/*
 * Runs TextNormalizer with no native library, with a full fake one, with one that has just the
 * needed functions and with one that lacks a version. Each fake wraps its input in a tag naming
 * the entry point that was called, so the expected strings show both the route taken and the exact
 * text that reached the library. Scenarios with a library run in a child process through
 * EXPECT_EXIT, which loads the fake before it builds a normalizer. The parent never loads one, so
 * the test without a library holds in any order.
 */
#include "BrenvoAudio/ITN/TextNormalizer.h"

#include "BrenvoAudio/ASR/ASRResult.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brenvo {
namespace {

// A loaded library cannot be reliably unloaded again, so each scenario runs in a child process
// that loads its fake library into itself (as another component of a real process would).
// The child's assertion messages reach the parent's output; its exit status says pass or fail.
class LoadedLibrary {
public:
    // RTLD_GLOBAL puts the library's symbols in the scope that dlsym searches for RTLD_DEFAULT;
    // without it a lookup through that handle would not find them.
    explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }

    // Returns -1 when the counter function is not found, so a check for 0 cannot pass by accident.
    // The pointer is copied bytewise because dlsym yields an object pointer, not a function
    // pointer.
    int liveStrings() const {
        void* symbol = dlsym(handle_, "fake_live_strings");
        int (*fn)() = nullptr;
        std::memcpy(&fn, &symbol, sizeof fn);
        return fn ? fn() : -1;
    }

private:
    void* handle_;
};

using Scenario = void (*)(const LoadedLibrary&);

// Runs in the child and never returns. A failed ASSERT merely leaves the scenario function, and
// HasFailure then turns it into exit status 1, which the parent sees as a mismatch with the
// expected 0.
[[noreturn]] void runScenario(const char* path, Scenario scenario) {
    LoadedLibrary library(path);
    scenario(library);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so the assertion
    // messages could be lost without this.
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Fills the fields that the result tests compare, among them metrics and one detected term, so
// that a dropped field shows up as a difference.
ASRResult sampleResult(const std::string& text) {
    ASRResult result(text, 0.9f, 2.0, 0.1, std::vector<TokenTiming>{{" a", 7, 0.0, 0.1, 0.5f}},
                     ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 3.0f, 100.0f, std::nullopt},
                     std::vector<std::string>{"Kavel"}, std::vector<std::string>{});
    return result;
}

TEST(TextNormalizer, PassesThroughWhenNoLibraryIsInTheProcess) {
    // Precondition of the whole test: had anything put the symbol into this process, the
    // pass-through checks would mean nothing.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "nemo_normalize"), nullptr);
    for (TextNormalizer* normalizer : {&TextNormalizer::shared(), new TextNormalizer()}) {
        EXPECT_FALSE(normalizer->isNativeAvailable());
        // Doubled spaces, the word "period" and a byte that is invalid in UTF-8 must all survive:
        // with no library the text is neither collapsed nor repaired.
        const std::string text = "  twenty five  period \xff dollars ";
        EXPECT_EQ(normalizer->normalize(text), text);
        EXPECT_EQ(normalizer->normalizeSentence(text), text);
        EXPECT_EQ(normalizer->normalizeSentence(text, 4), text);
        EXPECT_EQ(normalizer->version(), std::nullopt);
        EXPECT_EQ(normalizer->ruleCount(), 0);
        normalizer->addRule("a", "b");
        EXPECT_FALSE(normalizer->removeRule("a"));
        normalizer->clearRules();
        const auto result = sampleResult(text);
        EXPECT_EQ(normalizer->normalize(result), result);
        // The shared instance is not ours to delete; only the second one comes from new.
        if (normalizer != &TextNormalizer::shared()) delete normalizer;
    }
}

void usesEveryEntryPointOfAFullLibraryScenario([[maybe_unused]] const LoadedLibrary& library) {
    {
        const TextNormalizer normalizer;
        ASSERT_TRUE(normalizer.isNativeAvailable());
        EXPECT_EQ(normalizer.version(), "fake-1.2");
        EXPECT_EQ(normalizer.normalize("twenty  five"), "N[twenty  five]");
        EXPECT_EQ(normalizer.normalizeSentence("twenty  five"), "S[twenty  five]");
        // The fake puts the last digit of the span in its tag, so M3 shows that the 3 arrived.
        EXPECT_EQ(normalizer.normalizeSentence("twenty five", 3), "M3[twenty five]");
        // A library answer of none gives back the (filtered) input.
        EXPECT_EQ(normalizer.normalize("give nothing"), "give nothing");
        EXPECT_EQ(normalizer.normalizeSentence("give nothing"), "give nothing");
        // Invalid UTF-8 from the library becomes replacement characters.
        EXPECT_EQ(normalizer.normalize("give invalid"),
                  "ab\xEF\xBF\xBD"
                  "cd");

        normalizer.addRule("kay vel", "Kavel");
        normalizer.addRule("bee", "B");
        EXPECT_EQ(normalizer.ruleCount(), 2);
        EXPECT_TRUE(normalizer.removeRule("bee"));
        EXPECT_FALSE(normalizer.removeRule("bee"));
        EXPECT_EQ(normalizer.ruleCount(), 1);
        normalizer.clearRules();
        EXPECT_EQ(normalizer.ruleCount(), 0);
        // Every string the library handed out went back to it.
        EXPECT_EQ(library.liveStrings(), 0);
    }
}

TEST(TextNormalizer, UsesEveryEntryPointOfAFullLibrary) {
    EXPECT_EXIT(runScenario(ITN_FAKE_FULL, usesEveryEntryPointOfAFullLibraryScenario), ::testing::ExitedWithCode(0),
                "");
}

void ambiguousWordsOnlyCollapseTheSpacingScenario([[maybe_unused]] const LoadedLibrary& library) {
    const TextNormalizer normalizer;
    ASSERT_TRUE(normalizer.isNativeAvailable());
    struct Case {
        const char* input;
        const char* expected;
    };
    // A whole word such as period or dot, in any case, triggers the filter: runs of spaces become
    // one and the ends are trimmed, so "  end  Period  here " reaches the library as "end Period
    // here". "periods" and "dotted" do not count as matches, and text without a match goes through
    // with its spacing intact.
    const Case cases[] = {
        {"  end  Period  here ", "S[end Period here]"},
        {"a  DOT   com", "S[a DOT com]"},
        {"  no such   words ", "S[  no such   words ]"},
        {"periods  dotted", "S[periods  dotted]"},
        {"", "S[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizer.normalizeSentence(c.input), c.expected) << c.input;
    EXPECT_EQ(normalizer.normalizeSentence("x  hash  y", 7), "M7[x hash y]");
    // The plain form never filters.
    EXPECT_EQ(normalizer.normalize("x  hash  y"), "N[x  hash  y]");
}

TEST(TextNormalizer, AmbiguousWordsOnlyCollapseTheSpacing) {
    EXPECT_EXIT(runScenario(ITN_FAKE_FULL, ambiguousWordsOnlyCollapseTheSpacingScenario), ::testing::ExitedWithCode(0),
                "");
}

void normalisesAResultScenario([[maybe_unused]] const LoadedLibrary& library) {
    const TextNormalizer normalizer;
    const auto changed = normalizer.normalize(sampleResult("twenty five"));
    EXPECT_EQ(changed.text, "S[twenty five]");
    // The metrics are dropped once the text has changed, while timings, terms, confidence and
    // duration are carried over.
    EXPECT_EQ(changed.performanceMetrics, std::nullopt);
    EXPECT_EQ(changed.tokenTimings, sampleResult("").tokenTimings);
    EXPECT_EQ(changed.ctcDetectedTerms, std::vector<std::string>{"Kavel"});
    EXPECT_EQ(changed.ctcAppliedTerms, std::vector<std::string>{});
    EXPECT_FLOAT_EQ(changed.confidence, 0.9f);
    EXPECT_DOUBLE_EQ(changed.duration, 2.0);
    // The library gives none, so the text stays: the result comes back whole, metrics included.
    const auto same = sampleResult("give nothing");
    EXPECT_EQ(normalizer.normalize(same), same);
}

TEST(TextNormalizer, NormalisesAResult) {
    EXPECT_EXIT(runScenario(ITN_FAKE_FULL, normalisesAResultScenario), ::testing::ExitedWithCode(0), "");
}

void onlyTheThreeNeededFunctionsFallBackToNormalizeScenario([[maybe_unused]] const LoadedLibrary& library) {
    const TextNormalizer normalizer;
    ASSERT_TRUE(normalizer.isNativeAvailable());
    // The N tag shows the fallback to the plain function, yet the spacing is still collapsed
    // first, as "slash" is one of the trigger words. With a span given, the fallback ignores it.
    EXPECT_EQ(normalizer.normalizeSentence("a  slash  b"), "N[a slash b]");
    EXPECT_EQ(normalizer.normalizeSentence("a b", 2), "N[a b]");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("a"));
    // With no rule functions in the library these calls have nothing to reach; they only have to
    // return.
    normalizer.addRule("a", "b");
    normalizer.clearRules();
    EXPECT_EQ(library.liveStrings(), 0);
}

TEST(TextNormalizer, OnlyTheThreeNeededFunctionsFallBackToNormalize) {
    EXPECT_EXIT(runScenario(ITN_FAKE_MINIMAL, onlyTheThreeNeededFunctionsFallBackToNormalizeScenario),
                ::testing::ExitedWithCode(0), "");
}

void withoutAVersionTheLibraryCountsAsAbsentScenario([[maybe_unused]] const LoadedLibrary& library) {
    // Shows that the fake really is loaded and visible, so the normalizer's refusal below is not
    // just a failed load.
    ASSERT_NE(dlsym(RTLD_DEFAULT, "nemo_normalize"), nullptr);
    const TextNormalizer normalizer;
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.normalize("twenty five"), "twenty five");
    EXPECT_EQ(normalizer.version(), std::nullopt);
}

TEST(TextNormalizer, WithoutAVersionTheLibraryCountsAsAbsent) {
    EXPECT_EXIT(runScenario(ITN_FAKE_NOVERSION, withoutAVersionTheLibraryCountsAsAbsentScenario),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brenvo
