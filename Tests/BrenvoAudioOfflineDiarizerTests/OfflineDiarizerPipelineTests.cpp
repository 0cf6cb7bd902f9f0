/*
 * Runs whole diarizations through OfflineDiarizerManager on synthesized conversations and checks
 * the speakers found, their timing, the thread use, the embedding export, the temporary files and
 * the errors for bad input or models. The fixture builds each conversation once and hands out
 * managers already initialized with the shared models. Tests pass samples or a file to process,
 * then judge the returned segments with diarizationErrorRate and speakerIds. The last test needs
 * neither audio nor models: it calls the manager's static steps directly on small vectors whose
 * results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerManager.h"
#include "OfflineTestModels.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/ML/EngineThreads.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/Diarization/SpokenConversation.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ComputeThreadObserver.h"
#include "TestSupport/PinnedToCores.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using brenvo::OfflineDiarizerConfig;
using brenvo::OfflineDiarizerManager;

// Frame-level diarization error rate at 10 ms, with a 0.25 s collar around every reference
// boundary, under the best one-to-one mapping of found speakers to voices.
double diarizationErrorRate(const testsupport::Conversation& conversation,
                            const std::vector<brenvo::TimedSpeakerSegment>& segments) {
    // Everything here assumes 16 kHz samples. The collar applies on both sides, so a boundary at
    // 2.0 s takes out the frames centred between 1.75 s and 2.25 s, about 50 of them.
    const double step = 0.01, collar = 0.25;
    const double duration = static_cast<double>(conversation.samples.size()) / 16000.0;
    // Found speakers are numbered in order of first appearance. A frame's hypothesis is an index
    // into this list, and mapping and best below are indexed the same way.
    std::vector<std::string> speakers;
    for (const auto& s : segments)
        if (std::find(speakers.begin(), speakers.end(), s.speakerId()) == speakers.end())
            speakers.push_back(s.speakerId());
    // Both fields are -1 when nobody speaks. The reference is a voice number of the conversation,
    // while the hypothesis is an index into speakers, so the two can be compared only through a
    // mapping.
    struct Frame {
        int reference;
        int hypothesis;
    };
    // espeak-ng pads each sentence with silence: a turn runs from its first to its last audible sample.
    std::vector<testsupport::Conversation::Span> turns;
    for (auto span : conversation.spans) {
        // Both indices are inclusive, hence the -1 here and the +1 when the turn's end is turned
        // back into seconds. The loops stop when the indices meet, so a span with no audible
        // sample shrinks to a single sample instead of running past its limits.
        auto first = static_cast<size_t>(span.start * 16000), last = static_cast<size_t>(span.end * 16000) - 1;
        while (first < last && std::abs(conversation.samples[first]) < 0.01f) ++first;
        while (last > first && std::abs(conversation.samples[last]) < 0.01f) --last;
        turns.push_back({span.voice, static_cast<double>(first) / 16000.0, static_cast<double>(last + 1) / 16000.0});
    }
    std::vector<Frame> frames;
    // Frames are judged at their centres: 0.005 s, 0.015 s and so on.
    for (double t = step / 2; t < duration; t += step) {
        bool nearBoundary = false;
        int reference = -1;
        for (const auto& span : turns) {
            if (std::abs(t - span.start) < collar || std::abs(t - span.end) < collar) nearBoundary = true;
            if (t >= span.start && t < span.end) reference = span.voice;
        }
        // A frame inside a collar is dropped altogether: it adds neither to the errors nor to the
        // reference frames they are divided by.
        if (nearBoundary) continue;
        int hypothesis = -1;
        for (const auto& s : segments)
            if (t >= s.startTimeSeconds() && t < s.endTimeSeconds())
                hypothesis =
                    static_cast<int>(std::find(speakers.begin(), speakers.end(), s.speakerId()) - speakers.begin());
        frames.push_back({reference, hypothesis});
    }
    // Best mapping of hypothesis speakers to voices (each voice at most once), by brute force.
    int voices = 0;
    for (const auto& span : conversation.spans) voices = std::max(voices, span.voice + 1);
    std::vector<int> mapping(speakers.size(), -1), best;
    // Starting below zero makes the first complete mapping win even with no correct frame.
    // Otherwise best could stay empty, and the lookup in the counting loop would read outside it.
    int bestCorrect = -1;
    // Assigns a voice to speaker h and recurses to the next one; at the end of the list the
    // finished mapping is scored. Two speakers and two voices give seven mappings: both unmapped,
    // four with one mapped, and two with both. The number grows quickly with more speakers, which
    // is acceptable for two or three voices.
    std::function<void(size_t, std::set<int>&)> search = [&](size_t h, std::set<int>& used) {
        if (h == speakers.size()) {
            int correct = 0;
            for (const auto& f : frames)
                if (f.reference >= 0 && f.hypothesis >= 0 && mapping[static_cast<size_t>(f.hypothesis)] == f.reference)
                    ++correct;
            if (correct > bestCorrect) {
                bestCorrect = correct;
                best = mapping;
            }
            return;
        }
        // -1 leaves the speaker without a voice. It is not entered in used, so several speakers
        // can be unmapped, as must happen when more speakers than voices were found.
        for (int v = -1; v < voices; ++v) {
            if (v >= 0 && used.count(v)) continue;
            mapping[h] = v;
            if (v >= 0) used.insert(v);
            search(h + 1, used);
            // Frees the voice again, so that the next branches of the search can give it to
            // another speaker.
            if (v >= 0) used.erase(v);
        }
    };
    std::set<int> used;
    search(0, used);
    int referenceFrames = 0, errors = 0;
    for (const auto& f : frames) {
        if (f.reference >= 0) ++referenceFrames;
        // A speaker left unmapped gives -1 here, so its frames count as confusion during speech
        // and as false alarms outside it.
        const int mapped = f.hypothesis >= 0 ? best[static_cast<size_t>(f.hypothesis)] : -1;
        if (f.reference >= 0 && f.hypothesis < 0)
            ++errors;  // missed speech
        else if (f.reference < 0 && f.hypothesis >= 0)
            ++errors;  // false alarm
        else if (f.reference >= 0 && f.hypothesis >= 0 && mapped != f.reference)
            ++errors;  // confusion
    }
    // False alarms are counted on top of the reference frames, so the rate can exceed 1. Without a
    // reference frame the result is 0, which avoids a division by zero.
    return referenceFrames > 0 ? static_cast<double>(errors) / referenceFrames : 0.0;
}

// Counts people rather than segments: a speaker who returns for a second turn appears once in the
// set.
std::set<std::string> speakerIds(const brenvo::DiarizationResult& result) {
    std::set<std::string> ids;
    for (const auto& s : result.segments) ids.insert(s.speakerId());
    return ids;
}

class OfflinePipeline : public ::testing::Test {
protected:
    static const testsupport::Conversation& twoVoices() {
        // The static local is built on first use and then shared by every test in the process that
        // asks for it, so the speech is synthesized once. Tests get a const reference and copy the
        // part they need.
        static const auto conversation =
            testsupport::conversation({{0, "The committee met on Tuesday to discuss the budget."},
                                       {1, "I think we should spend more on the library this year."},
                                       {0, "That sounds reasonable, but the roads need repairs first."},
                                       {1, "Then let us split the money between both projects."}},
                                      0.7);
        return conversation;
    }
    static const testsupport::Conversation& threeVoices() {
        static const auto conversation =
            testsupport::conversation({{0, "Good morning everyone, shall we begin the meeting?"},
                                       {1, "Yes, I have the numbers from last quarter ready."},
                                       {2, "Before that, could we review the schedule for the launch?"},
                                       {0, "Sure, the launch is planned for the end of next month."},
                                       {2, "Then the testing has to finish two weeks earlier."},
                                       {1, "I can send everyone the updated plan this afternoon."}},
                                      0.7);
        return conversation;
    }

    // Takes the configuration by value, so a test can keep changing its own copy for a second
    // manager. The models are shared between managers; only the configuration differs.
    static OfflineDiarizerManager manager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
        OfflineDiarizerManager m(std::move(config));
        m.initialize(offlinetest::sharedOfflineModels());
        return m;
    }
};

TEST_F(OfflinePipeline, TwoVoicesTakingTurns) {
    auto diarizer = manager();
    const auto result = diarizer.process(twoVoices().samples);
    const double der = diarizationErrorRate(twoVoices(), result.segments);
    std::cout << "[ offline DER ] two voices: " << der * 100 << " % over " << result.segments.size() << " segments\n";
    // At most 5 % of the reference frames may be wrong: with 1000 scored frames of speech, 50
    // errors pass and 51 do not.
    EXPECT_LE(der, 0.05);
    EXPECT_EQ(speakerIds(result).size(), 2u);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    ASSERT_TRUE(result.timings);
    EXPECT_GE(result.timings->postProcessingSeconds(), 0.0);
    // Samples handed over in memory need no loading, so the time is exactly zero; the test with an
    // audio file expects more than zero.
    EXPECT_DOUBLE_EQ(result.timings->audioLoadingSeconds(), 0.0);
    EXPECT_TRUE(result.diagnostics.empty());
    for (size_t i = 1; i < result.segments.size(); ++i)  // exclusive segments never overlap
        EXPECT_GE(result.segments[i].startTimeSeconds(), result.segments[i - 1].endTimeSeconds());
}

TEST_F(OfflinePipeline, ThreeVoicesTakingTurns) {
    auto diarizer = manager();
    const auto result = diarizer.process(threeVoices().samples);
    const double der = diarizationErrorRate(threeVoices(), result.segments);
    std::cout << "[ offline DER ] three voices: " << der * 100 << " % over " << result.segments.size() << " segments\n";
    EXPECT_LE(der, 0.05);
    // The error rate alone would let a brief fourth speaker through, as long as it stayed within
    // the 5 %, so the number of speakers is checked separately.
    EXPECT_EQ(speakerIds(result).size(), 3u);
}

// Segmentation and embedding run side by side, each with a team of compute threads per
// prediction: together they must fit the cores the process may use.
TEST_F(OfflinePipeline, ComputeThreadsStayWithinTheCoresTheProcessMayUse) {
    testsupport::PinnedToCores pinned(2);
    ASSERT_EQ(pinned.count(), 2) << "needs two cores";
    // Fetched before the observer exists, so that the threads and time of a first synthesis are
    // not part of what it measures.
    const auto& voices = twoVoices();
    platform::ml::setEngineThreadCount(2);
    testsupport::TemporaryDirectory dir;
    // Segmentation and FBank models whose every prediction keeps its thread team busy with matrix
    // products (OpenBLAS's threads) for a fifth of a second or more.
    offlinetest::writeOfflineRepository(dir.path(), std::vector<float>(128, 1.0f), 128);
    // One window per embedding batch: the embedding works on each window as its segmentation
    // arrives, while the segmentation goes on with the next.
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.batchSize = 1;
    OfflineDiarizerManager diarizer(config);
    diarizer.initialize(brenvo::OfflineDiarizerModels::load(dir.path()));

    testsupport::ComputeThreadObserver observer;
    const auto result = diarizer.process(voices.samples);
    // The observer is stopped before the thread count is changed back, so its figures belong to
    // the diarization alone.
    const testsupport::ComputeThreadFigures figures = observer.stop();
    platform::ml::setEngineThreadCount(0);
    EXPECT_EQ(speakerIds(result).size(), 2u);
    EXPECT_GE(figures.callingThreads, 2u);  // both teams' predictions were seen
    // Each team's share is one of the two cores; without the shares each runs with the engine's two.
    EXPECT_EQ(figures.mostIntraOpThreads, 1);
    EXPECT_EQ(figures.mostBlasThreads, 1);
    // Two teams of one thread need 2 cores, exactly the pinned count; two teams of two would need
    // 4.
    EXPECT_LE(figures.mostDemand, pinned.count());
}

TEST_F(OfflinePipeline, SpeakerCountSettingsOverrideTheClustering) {
    testsupport::LogRecorder log;
    // One speaker is demanded for a recording with two voices. The clustering still finds 2, which
    // the log line confirms, and the result is then forced down to the single speaker S1.
    auto diarizer = manager(OfflineDiarizerConfig::defaultConfig().withSpeakers(1));
    const auto result = diarizer.process(twoVoices().samples);
    EXPECT_EQ(speakerIds(result), (std::set<std::string>{"S1"}));
    EXPECT_TRUE(log.hasMessageStartingWith("OfflineVBx", "Speaker count 2 outside bounds [1, 1]; re-clustering to 1"));
}

TEST_F(OfflinePipeline, SilenceHasNoSpeech) {
    auto diarizer = manager();
    try {
        diarizer.process(std::vector<float>(16000 * 3, 0.0f));
        // Reached only when process returns normally. Without it, a run that throws nothing would
        // pass, because the check of the error case sits in the catch block.
        ADD_FAILURE() << "silence was diarized";
    } catch (const brenvo::OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), brenvo::OfflineDiarizationError::Case::noSpeechDetected);
    }
    // Invalid settings fail before any model is touched.
    auto bad = OfflineDiarizerConfig::defaultConfig();
    bad.embedding.batchSize = 40;
    // This manager is never initialized. The throw together with the still empty models shows that
    // the settings are checked before any model is fetched.
    OfflineDiarizerManager unprepared(bad);
    EXPECT_THROW(unprepared.process(std::vector<float>(16000, 0.0f)), brenvo::OfflineDiarizationError);
    EXPECT_FALSE(unprepared.models());
}

TEST_F(OfflinePipeline, ExportWritesEveryEmbeddingOrReportsWhyNot) {
    testsupport::TemporaryDirectory dir;
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.export_.embeddingsPath = (dir / "embeddings.json").string();
    auto diarizer = manager(config);
    const auto result = diarizer.process(twoVoices().samples);
    EXPECT_TRUE(result.diagnostics.empty());
    // The ordered variant keeps the keys in the order of the file. The plain json type sorts them
    // by name, which would put cluster right after chunkIndex and break the comparison below.
    const auto exported = nlohmann::ordered_json::parse(testsupport::readFile(dir / "embeddings.json"));
    ASSERT_TRUE(exported.is_array());
    ASSERT_FALSE(exported.empty());
    std::vector<std::string> keys;
    for (const auto& [key, value] : exported.front().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkIndex", "speakerIndex", "startFrame", "endFrame", "startTime",
                                              "endTime", "embedding256", "rho128", "cluster"}));
    EXPECT_EQ(exported.front()["embedding256"].size(), 256u);
    EXPECT_EQ(exported.front()["rho128"].size(), 128u);
    for (const auto& entry : fs::directory_iterator(dir.path()))  // no temporary file left behind
        EXPECT_EQ(entry.path().filename(), "embeddings.json");

    // A folder that does not exist: the diarization still comes back, with the reason.
    config.export_.embeddingsPath = (dir / "missing" / "embeddings.json").string();
    testsupport::LogRecorder log;
    auto unwritable = manager(config);
    // The first 4 s are 64000 samples and hold the first speaker's opening turn, so one speaker is
    // expected.
    const auto kept =
        unwritable.process(std::vector<float>(twoVoices().samples.begin(), twoVoices().samples.begin() + 16000 * 4));
    EXPECT_EQ(speakerIds(kept), (std::set<std::string>{"S1"}));
    ASSERT_EQ(kept.diagnostics.size(), 1u);
    // A rfind that may only match at position 0 is a test for a prefix. The text after the path is
    // left open, and printed on failure.
    EXPECT_EQ(kept.diagnostics[0].rfind("Failed to export data: " + *config.export_.embeddingsPath, 0), 0u)
        << kept.diagnostics[0];
    EXPECT_TRUE(log.hasMessageStartingWith("OfflineDiarizer", "Failed to export data: "));
}

TEST_F(OfflinePipeline, ExportWritesNonFiniteValuesAsNull) {
    testsupport::TemporaryDirectory dir;
    brenvo::TimedEmbedding embedding;
    // JSON has no notation for NaN or infinity, so each such value has to come out as null while
    // its finite neighbours keep their places. The vectors are shorter than in a real run, which
    // shows that the writer follows their actual length.
    embedding.embedding256 = {1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    embedding.rho128 = {-std::numeric_limits<double>::infinity(), 0.5};
    embedding.startTime = 1.5;
    embedding.endTime = std::numeric_limits<double>::quiet_NaN();
    // The second list holds the cluster of each embedding by position, so the only embedding gets
    // cluster 3.
    manager().exportEmbeddings({embedding}, {3}, (dir / "e.json").string());
    const auto exported = nlohmann::json::parse(testsupport::readFile(dir / "e.json"));
    EXPECT_EQ(exported, nlohmann::json::parse(R"([{"chunkIndex": 0, "speakerIndex": 0, "startFrame": 0,
        "endFrame": 0, "startTime": 1.5, "endTime": null, "embedding256": [1.0, null, null],
        "rho128": [null, 0.5], "cluster": 3}])"));
}

TEST_F(OfflinePipeline, AudioFileIsConvertedAndItsTemporaryFileRemoved) {
    testsupport::TemporaryDirectory dir;
    // A private temporary folder of this test's own: other programs of the user (another suite, a
    // second run) make and remove their raw files in the shared one while this test counts.
    testsupport::TemporaryDirectory runtime;
    // Declared after the folder it points to, so it is destroyed first: TMPDIR has its former
    // value again before the folder goes away.
    testsupport::ScopedEnvironment environment;
    environment.set("TMPDIR", runtime.path().string());
    const auto file =
        testsupport::makeSpeech(dir.path(), "speech", "Hello there, this is a short recording.", {.sampleRate = 22050});
    auto diarizer = manager();
    // The folder is looked up on each call, after TMPDIR has been set, and searched with its
    // subfolders. Counts before and after are compared, so files that were already there do not
    // matter.
    const auto temporaries = [] {
        size_t count = 0;
        const auto folder = platform::privateTemporaryDirectory();
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().rfind("brenvoaudio-streaming-", 0) == 0) ++count;
        return count;
    };
    const size_t before = temporaries();
    const auto result = diarizer.process(file);
    EXPECT_EQ(speakerIds(result), (std::set<std::string>{"S1"}));
    EXPECT_GT(result.timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(temporaries(), before);

    // A rate the converter cannot take is refused before anything is converted.
    auto config = OfflineDiarizerConfig::defaultConfig();
    // The shift is done on a 64-bit value because shifting a 32-bit int by 40 is undefined. The
    // result, 1099511627776, does not fit a 32-bit rate.
    config.segmentation.sampleRate = int64_t{1} << 40;
    config.segmentation.windowDurationSeconds = 1.0;
    auto tooFast = manager(config);
    EXPECT_THROW(tooFast.process(file), brenvo::OfflineDiarizationError);
    EXPECT_EQ(temporaries(), before);
}

TEST_F(OfflinePipeline, MalformedModelOutputsFailTheRunWithTheProcessingError) {
    testsupport::TemporaryDirectory dir;
    const auto load = [&](const testsupport::TestModel& model) {
        return platform::ml::Model::load(testsupport::writeCompiledModel(dir / model.name, model));
    };
    struct Case {
        // Replaces one model in the set it is given. The replacement is written and loaded only
        // when the case runs, and the description is the start of the error text expected from it.
        std::function<void(brenvo::OfflineDiarizerModels&)> swap;
        std::string description;
    };
    const std::vector<Case> cases{
        {[&](auto& m) { m.pldaRhoModel = load(offlinetest::pldaRhoModel(100)); },
         "Processing failed: PldaRho model returned"},
        {[&](auto& m) {
             m.segmentationModel =
                 load(offlinetest::segmentationModel({.outputType = platform::ml::ArrayDataType::float64}));
         },
         "Processing failed: Segmentation model returned segments that is not 32-bit float"},
    };
    for (const auto& c : cases) {
        // A copy of the shared set, so the broken model stays within this round of the loop and
        // does not reach other cases or tests.
        auto models = offlinetest::sharedOfflineModels();
        c.swap(models);
        OfflineDiarizerManager diarizer;
        diarizer.initialize(models);
        try {
            // The first turn alone reaches every stage.
            diarizer.process(std::vector<float>(twoVoices().samples.begin(), twoVoices().samples.begin() + 16000 * 4));
            ADD_FAILURE() << "diarized with " << c.description;
        } catch (const brenvo::OfflineDiarizationError& error) {
            EXPECT_EQ(error.errorCase(), brenvo::OfflineDiarizationError::Case::processingFailed);
            // Only the start is compared, since the PldaRho message goes on with counts that
            // depend on how many embeddings the audio gave.
            EXPECT_EQ(std::string(error.what()).rfind(c.description, 0), 0u) << error.what();
        }
    }
}

TEST(OfflinePipelineSteps, CentroidsAssignmentAndChunkMatrix) {
    using M = OfflineDiarizerManager;
    brenvo::TimedEmbedding finite, broken;
    finite.embedding256 = {1.0f, 0.0f};
    broken.embedding256 = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    // The result is a list of positions in the input, not of embeddings; the one with the NaN at
    // position 1 is left out.
    EXPECT_EQ(M::selectTrainingEmbeddings({finite, broken, finite}), (std::vector<size_t>{0, 2}));
    // When no embedding is finite, all of them are kept, so the later steps do not face an empty
    // training set.
    EXPECT_EQ(M::selectTrainingEmbeddings({broken, broken}), (std::vector<size_t>{0, 1}));

    // Ties go to the lower index; all-NaN scores give centroid 0.
    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // {0, 2} points along the second centroid and {3, 0} along the first. {1, 1} lies equally near
    // to both, which is the tie.
    EXPECT_EQ(M::assignEmbeddings({{0, 2}, {1, 1}, {nan, 0}, {3, 0}}, centroids), (std::vector<int64_t>{1, 0, 0, 0}));

    // An adjusted result's own centroids win; otherwise the clusters with weight above 1e-7.
    brenvo::VBxOutput vbx;
    // Rows are embeddings and columns are clusters. Column 1 has weight 0 and is dropped, so three
    // columns give two centroids, each the gamma-weighted mean of the features: {2, 0} and {0, 4}.
    vbx.gamma = {{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
    vbx.pi = {0.5, 0.0, 0.5};
    const std::vector<std::vector<double>> features{{2, 0}, {0, 4}};
    EXPECT_EQ(M::computeCentroids(features, vbx, {0, 1}), (std::vector<std::vector<double>>{{2, 0}, {0, 4}}));
    vbx.wasAdjusted = true;
    // {9, 9} cannot be computed from these features, so getting it back proves that it was taken
    // over as it stands.
    vbx.centroids = {{9, 9}};
    EXPECT_EQ(M::computeCentroids(features, vbx, {0, 1}), (std::vector<std::vector<double>>{{9, 9}}));
    // Without any VBx result the centroids are plain means over the given cluster labels. Both
    // features carry label 1, so the mean is {(2 + 0) / 2, (0 + 4) / 2} = {1, 2}; label 0 has no
    // member and yields no row.
    EXPECT_EQ(M::computeCentroids(features, brenvo::VBxOutput{}, {1, 1}), (std::vector<std::vector<double>>{{1, 2}}));

    brenvo::SegmentationOutput segmentation;
    segmentation.numChunks = 2;
    segmentation.numSpeakers = 3;
    brenvo::TimedEmbedding a, b, c;
    a.chunkIndex = 0;
    a.speakerIndex = 1;
    b.chunkIndex = 1;
    b.speakerIndex = 2;
    c.chunkIndex = 5;  // outside the matrix
    // The matrix has a row per chunk and a column per speaker, filled with -2 for unassigned. Only
    // a lands in it, as cluster 1 in row 0, column 1. Cluster 7 of b is outside the 2 clusters, so
    // its cell keeps -2.
    EXPECT_EQ(M::buildChunkAssignments(segmentation, {a, b, c}, {1, 7, 0}, 2),
              (std::vector<std::vector<int64_t>>{{-2, 1, -2}, {-2, -2, -2}}));
}

}  // namespace
