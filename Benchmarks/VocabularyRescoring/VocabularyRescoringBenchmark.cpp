// Vocabulary rescoring against recognition, on synthetic models of the real sizes.
//
// Transcription60s: 60 s of 16 kHz audio (about 150 words) recognised by AsrManager over the
//   realistic synthetic Parakeet models (the baseline).
// TermCentric60s/<terms>: the rescoring pass `create` selects, over that transcript, its token
//   timings and 750 CTC frames of 1,025 classes (the real 110M head), against <terms> terms.
//   Counter share = rescoring time / transcription time of the same run (target ≤ 0.10 at 1,000).
// WordCentricBkTree60s/<terms>: the BK-tree pass at 100 and 1,000 terms; counter growth (on the
//   1,000 run) = time(1,000) / time(100), sub-linear when under 10.
// Figures are process CPU seconds (best of the runs); all run with one intra-op thread, so they do
// not depend on the machine's other load. The smoke run (KAVEL_BENCHMARK_SMOKE) runs each pass
// once, over 10 s of audio.
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

namespace {

using brenvo::CustomVocabularyContext;
using brenvo::CustomVocabularyTerm;
using brenvo::TokenTiming;
using brenvo::VocabularyRescorer;

const int64_t kSamples = (kavelbench::smokeRun() ? 10 : 60) * 16000;
constexpr int64_t kClasses = 1025;
constexpr int64_t kFrames = 750;  // 60 s of 0.08 s CTC frames

/// Process CPU seconds: steadier than wall time on a shared machine.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::map<std::string, double>& seconds() {
    static std::map<std::string, double> measured;
    return measured;
}

std::string randomWord(std::mt19937& random, int minLength, int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength), letter(0, 25);
    std::string word;
    for (int n = length(random); n > 0; --n) word += static_cast<char>('a' + letter(random));
    return word;
}

struct Transcript {
    std::string text;
    std::vector<TokenTiming> timings;
    std::vector<std::vector<float>> logProbs;
};

/// 150 words of 3–9 letters, one every 0.4 s, and CTC rows where each word's letters peak.
const Transcript& transcript() {
    static const Transcript made = [] {
        std::mt19937 random(7);
        Transcript t;
        std::normal_distribution<float> noise(0.0f, 1.0f);
        t.logProbs.assign(kFrames, std::vector<float>(kClasses));
        for (auto& row : t.logProbs) {
            for (float& v : row) v = noise(random);
            row[kClasses - 1] += 8.0f;  // blank
            row = brenvo::CtcKeywordSpotter::logSoftmax(row, 1.0f);
        }
        for (int i = 0; i < 150; ++i) {
            const std::string word = randomWord(random, 3, 9);
            if (i) t.text += ' ';
            t.text += word;
            t.timings.emplace_back(" " + word, 0, 0.4 * i, 0.4 * i + 0.3, 1.0f);
        }
        return t;
    }();
    return made;
}

CustomVocabularyContext vocabulary(int terms) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> token(0, kClasses - 2);
    CustomVocabularyContext context;
    for (int i = 0; i < terms; ++i) {
        std::string text = randomWord(random, 4, 10);
        if (i % 5 == 0) {  // some multi-word terms
            text += ' ';
            text += randomWord(random, 3, 7);
        }
        std::vector<int64_t> ids;
        for (std::size_t k = 0; k < text.size() / 2 + 1; ++k) ids.push_back(token(random));
        context.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return context;
}

/// The fixture tokenizer of the test suites, written once.
std::shared_ptr<const brenvo::CtcTokenizer> tokenizer() {
    static testsupport::TemporaryDirectory folder;
    static const auto made = [] {
        std::string vocab = "[[\"<unk>\", 0.0], [\"\\u2581\", -1.0]";
        for (char c = 'a'; c <= 'z'; ++c) {
            vocab += ", [\"";
            vocab += c;
            vocab += "\", -1.0]";
        }
        vocab += "]";
        testsupport::writeFile(folder.path() / "tokenizer.json",
                               R"({"pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581"},
                                   "model": {"type": "Unigram", "unk_id": 0, "vocab": )" +
                                   vocab + "}}");
        testsupport::writeFile(folder.path() / "tokenizer_config.json", "{}");
        return brenvo::CtcTokenizer::load(folder.path());
    }();
    return made;
}

void oneThread() {
    setenv("OMP_NUM_THREADS", "1", 0);
    setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

void Transcription60s(benchmark::State& state) {
    oneThread();
    static testsupport::TemporaryDirectory root;
    static const brenvo::AsrModels models = [] {
        testsupport::ParakeetModelOptions options;
        options.realisticCompute = true;
        const auto folder = root.path() / std::string(brenvo::repository(brenvo::AsrModelVersion::v3).folderName());
        testsupport::writeParakeetRepository(folder, options);
        return brenvo::AsrModels::load(folder, std::nullopt, brenvo::AsrModelVersion::v3);
    }();
    std::vector<testsupport::TokenEvent> events;
    for (long frame = 2; frame < kSamples / 1280 - 2; frame += 5) events.push_back({.frame = frame, .token = 10});
    const std::vector<float> audio = testsupport::tokenAudio(kSamples, events);
    brenvo::AsrManager manager;
    manager.initialize(models);
    double best = 1e9;
    for (auto _ : state) {
        const double start = cpuSeconds();
        benchmark::DoNotOptimize(manager.transcribe(audio, brenvo::AudioSource::system));
        best = std::min(best, cpuSeconds() - start);
    }
    seconds()["transcription"] = best;
    state.counters["seconds"] = best;
}

void runPass(benchmark::State& state, bool wordCentric) {
    const int terms = static_cast<int>(state.range(0));
    CustomVocabularyContext context = vocabulary(terms);
    std::optional<brenvo::BKTree> tree;
    if (wordCentric) tree.emplace(context.terms);
    const VocabularyRescorer rescorer(nullptr, context, tokenizer(), {}, wordCentric, std::move(tree));
    const Transcript& t = transcript();
    double best = 1e9;
    for (auto _ : state) {
        const double start = cpuSeconds();
        benchmark::DoNotOptimize(rescorer.ctcTokenRescore(t.text, t.timings, t.logProbs, 0.08, 2.5f, 0.5, 0.6f));
        best = std::min(best, cpuSeconds() - start);
    }
    const std::string key = std::string(wordCentric ? "word" : "term") + std::to_string(terms);
    seconds()[key] = best;
    state.counters["seconds"] = best;
    if (!wordCentric && seconds().count("transcription")) state.counters["share"] = best / seconds()["transcription"];
    if (wordCentric && terms == 1000 && seconds().count("word100"))
        state.counters["growth"] = best / seconds()["word100"];
}

void TermCentric60s(benchmark::State& state) {
    runPass(state, false);
}
void WordCentricBkTree60s(benchmark::State& state) {
    runPass(state, true);
}

BENCHMARK(Transcription60s)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));
BENCHMARK(TermCentric60s)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));
BENCHMARK(WordCentricBkTree60s)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavelbench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
