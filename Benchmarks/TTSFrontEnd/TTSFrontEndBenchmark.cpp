// Words per second of the synthesis front end (normaliser + chunker with lexicon lookups only) on
// a 10,000-word text, against two baselines measured in the same run:
// - a plain loop that tokenises the text once, looks each word up in the same lexicon and packs
//   the phonemes into chunks of the same capacity (it makes as many chunks as the chunker):
//   "normaliser_vs_plain_loop" = TtsTextPreprocessor::preprocessDetailed / loop (target: at most
//   10), "vs_plain_loop" the same for the whole front end, chunker included;
// - espeak-ng's own text-to-IPA conversion as a separate process: "vs_espeak" above 1 means the
//   front end is faster.
// "every_pattern_ms" is the normaliser once with every pattern run over the whole text (no
// shortcuts), the way it used to work. Best of the runs each. The smoke run (KAVEL_BENCHMARK_SMOKE) takes 1,000 words
// and runs each side once.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "BrenvoAudio/TTS/TtsTextPreprocessor.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TTS/EspeakLexicon.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <cstdio>
#include <string_view>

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

constexpr int targetTokens = 124;

// The baseline: one pass over the text, each word lower-cased and looked up, its phonemes and the
// marks after it appended to the current chunk, a new chunk begun where the next sentence would
// overflow it (the same capacity as the chunker's).
struct PlainChunks {
    std::size_t chunks = 0;
    std::size_t phonemes = 0;
};
PlainChunks plainLexiconLoop(std::string_view text, const brenvo::KokoroChunker::Lexicon& lexicon) {
    constexpr std::size_t capacity = targetTokens - 2 - 12;
    std::vector<std::vector<std::string>> chunks(1);
    std::vector<std::string> sentence;
    std::string word;
    const auto flushSentence = [&] {
        if (!chunks.back().empty() && chunks.back().size() + sentence.size() + 1 > capacity) chunks.emplace_back();
        if (!chunks.back().empty()) chunks.back().push_back(" ");
        chunks.back().insert(chunks.back().end(), sentence.begin(), sentence.end());
        sentence.clear();
    };
    const auto flushWord = [&] {
        if (word.empty()) return;
        if (const auto found = lexicon.find(word); found != lexicon.end()) {
            if (!sentence.empty()) sentence.push_back(" ");
            sentence.insert(sentence.end(), found->second.begin(), found->second.end());
        }
        word.clear();
    };
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        flushWord();
        if (c == ',' || c == '.') sentence.emplace_back(1, c);
        if (c == '.') flushSentence();
    }
    flushWord();
    if (!sentence.empty()) flushSentence();
    PlainChunks made{chunks.size(), 0};
    for (const auto& chunk : chunks) made.phonemes += chunk.size();
    return made;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrontEnd(benchmark::State& state) {
    Fixture& f = fixture();
    double best = 0, bestNormaliser = 0, bestPlain = 0;
    std::size_t phonemes = 0, chunkCount = 0;
    PlainChunks plain;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto pre = brenvo::TtsTextPreprocessor::preprocessDetailed(f.text);
        const double normaliser = secondsSince(start);
        const auto chunks = brenvo::KokoroChunker::chunk(pre.text, f.lexicon, {}, nullptr, targetTokens, false,
                                                         f.allowed, pre.phoneticOverrides, std::nullopt);
        const double seconds = secondsSince(start);
        if (best == 0 || seconds < best) best = seconds;
        if (bestNormaliser == 0 || normaliser < bestNormaliser) bestNormaliser = normaliser;
        phonemes = 0;
        for (const auto& c : chunks) phonemes += c.phonemes.size();
        chunkCount = chunks.size();
        benchmark::DoNotOptimize(phonemes);

        start = std::chrono::steady_clock::now();
        plain = plainLexiconLoop(f.text, f.lexicon);
        const double plainSeconds = secondsSince(start);
        benchmark::DoNotOptimize(plain);
        if (bestPlain == 0 || plainSeconds < bestPlain) bestPlain = plainSeconds;
    }
    state.counters["words_per_s"] = wordCount / best;
    state.counters["normaliser_ms"] = bestNormaliser * 1e3;
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(brenvo::TtsTextPreprocessor::preprocessRunningEveryPattern(f.text));
        state.counters["every_pattern_ms"] = secondsSince(start) * 1e3;
    }
    state.counters["plain_loop_ms"] = bestPlain * 1e3;
    state.counters["vs_plain_loop"] = best / bestPlain;
    state.counters["normaliser_vs_plain_loop"] = bestNormaliser / bestPlain;
    state.counters["espeak_words_per_s"] = wordCount / f.espeakSeconds;
    state.counters["vs_espeak"] = f.espeakSeconds / best;
    state.counters["phonemes"] = static_cast<double>(phonemes);
    state.counters["chunks"] = static_cast<double>(chunkCount);
    state.counters["plain_loop_phonemes"] = static_cast<double>(plain.phonemes);
    state.counters["plain_loop_chunks"] = static_cast<double>(plain.chunks);
}

BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(10));

}  // namespace

BENCHMARK_MAIN();
