// Words per second of the synthesis front end (normaliser + chunker with lexicon lookups only)
// against espeak-ng's own text-to-IPA conversion of the same 10,000-word text, measured in the
// same run. "vs_espeak" above 1 means the front end is faster. The smoke run
// (KAVEL_BENCHMARK_SMOKE) takes 1,000 words and runs each side once.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "BrenvoAudio/TTS/TtsTextPreprocessor.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TTS/EspeakLexicon.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <cstdio>

namespace {

const int wordCount = kavelbench::smokeRun() ? 1000 : 10000;

const std::vector<std::string> vocabulary = {
    "the",      "quick",   "brown",  "fox",     "jumps", "over",    "lazy",  "dog",    "a",       "morning",
    "walk",     "through", "quiet",  "streets", "of",    "old",     "town",  "with",   "friends", "and",
    "coffee",   "after",   "long",   "night",   "we",    "talked",  "about", "music",  "books",   "travel",
    "plans",    "for",     "summer", "holiday", "near",  "sea",     "where", "water",  "is",      "warm",
    "children", "played",  "on",     "beach",   "while", "parents", "read",  "papers", "under",   "trees"};

struct Fixture {
    std::string text;
    brenvo::KokoroChunker::Lexicon lexicon;
    brenvo::KokoroChunker::Allowed allowed;
    double espeakSeconds = 0;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        for (int i = 0; i < wordCount; ++i) {
            const std::string& word = vocabulary[static_cast<std::size_t>(i * 7 + i / 13) % vocabulary.size()];
            if (i % 12 == 0) {
                std::string capital = word;
                capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
                f.text += capital;
            } else {
                f.text += word;
            }
            f.text += (i % 12 == 11) ? ". " : (i % 5 == 4 ? ", " : " ");
        }
        const auto map = testsupport::espeakLexicon(vocabulary);
        f.lexicon = brenvo::KokoroChunker::Lexicon(map.begin(), map.end());
        for (const std::string& t : testsupport::tokensOf(map)) f.allowed.insert(t);
        for (const char* t : {" ", ",", "."}) f.allowed.insert(t);
        // espeak-ng baseline: best of three runs over the same text.
        for (int run = 0; run < (kavelbench::smokeRun() ? 1 : 3); ++run) {
            const auto start = std::chrono::steady_clock::now();
            testsupport::ProcessOptions options;
            options.standardInput = f.text;
            const auto r =
                testsupport::runProcess("/usr/bin/espeak-ng", {"-q", "-v", "en-us", "--ipa", "--stdin"}, options);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (r.status != 0) throw std::runtime_error("espeak-ng failed");
            if (run == 0 || seconds < f.espeakSeconds) f.espeakSeconds = seconds;
        }
        return f;
    }();
    return f;
}

void BM_FrontEnd(benchmark::State& state) {
    Fixture& f = fixture();
    double best = 0;
    std::size_t phonemes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto pre = brenvo::TtsTextPreprocessor::preprocessDetailed(f.text);
        const auto chunks = brenvo::KokoroChunker::chunk(pre.text, f.lexicon, {}, nullptr, 124, false, f.allowed,
                                                         pre.phoneticOverrides, std::nullopt);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (best == 0 || seconds < best) best = seconds;
        phonemes = 0;
        for (const auto& c : chunks) phonemes += c.phonemes.size();
        benchmark::DoNotOptimize(phonemes);
    }
    state.counters["words_per_s"] = wordCount / best;
    state.counters["espeak_words_per_s"] = wordCount / f.espeakSeconds;
    state.counters["vs_espeak"] = f.espeakSeconds / best;
    state.counters["phonemes"] = static_cast<double>(phonemes);
}

BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
