/*
 * Runs the TranscriptionCoordinator's services on the fixture's synthetic models and checks their
 * results, error texts and log lines. Custom words change a result's text and leave its segments
 * alone. A meeting chunk passes through voice detection before its audio reaches a backend, and
 * system audio is diarized into speaker segments that TranscriptFormatter::merge turns into
 * labelled lines. In the tests with models the RuntimeEnvironment is declared before the
 * coordinator, so its settings are in force when the coordinator starts and outlive it. Several
 * tests deliberately leave the backend unloaded, so that its "not loaded" error proves a call got
 * as far as recognition.
 */
#include "KavelNativeApp/Runtime/TranscriptFormatter.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "RuntimeFixture.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/Diarization/SpokenConversation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace kavel::app;
using kavel::app::testing::Detector;
using kavel::app::testing::parakeetAudio;
using kavel::app::testing::RuntimeEnvironment;
using kavel::app::testing::writeWavFile;
using ::testing::HasSubstr;

namespace {

// The two backend choices differ in how far loading gets: this one loads a backend, while the
// unknown id fails only after the detector and the diarizer are in place.
const BackendOption parakeet{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"};
const BackendOption unknown{.backend = "bogus", .model = ""};

// Turns the outcome of a call into text that one comparison can check. A call that does not throw
// gives "(no error)", so an expected failure that never comes shows up as a plain mismatch.
// Exceptions not derived from std::exception pass through.
template <typename Body>
std::string serviceErrorOf(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Loads the detector and the diarizer but no backend (the unknown id fails after them).
void prepareDetectorOnly(TranscriptionCoordinator& coordinator) {
    // The exact message matters: another error could mean that loading stopped earlier, before the
    // detector was ready.
    EXPECT_EQ(serviceErrorOf([&] { coordinator.preload(unknown); }), "Unknown transcription backend: bogus");
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on after a failure here.
    ASSERT_NE(coordinator.getVadManager(), nullptr);
}

}  // namespace

TEST(TranscriptionServices, DictationTextIsCleanedWhileSegmentsStayAsRecognised) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    coordinator.preloadOnboarding(parakeet);
    const std::vector<CustomWordDictionary> customWords{
        {{"word", 3.0}},                            // not text: skipped
        {{"replacement", std::string("nothing")}},  // no word: skipped
        {{"word", std::string("w10")}, {"replacement", std::string("Kavel")}},
        {{"word", std::string("w12")}, {"replacement", true}},  // not text: no replacement, the word itself
    };
    // Tokens 10 and 12 are recognised as " w10" and " w12". The text is trimmed and its first word
    // replaced, giving "Kavel w12", while the segments checked below keep the leading space and
    // the recognised word.
    const auto result = coordinator.transcribeDictation(parakeetAudio({10, 12}), parakeet, false, customWords);
    EXPECT_EQ(result.text, "Kavel w12");
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].text, " w10");
    EXPECT_EQ(result.segments[1].text, " w12");
}

// These functions need no loaded model, so the test sets up neither an environment nor a
// coordinator. Entries without a usable word must leave the recognised result equal to its input,
// segments included.
TEST(TranscriptionServices, CustomWordsNeedAWordAndText) {
    const SpeechTranscriptionResult recognised{"Cavel here", {{0, 1, "Cavel here"}}};
    const std::vector<CustomWordDictionary> kavel{
        {{"word", std::string("cavel")}, {"replacement", std::string("Kavel")}}};
    EXPECT_EQ(TranscriptionCoordinator::applyCustomWords(recognised, kavel).text, "Kavel here");
    EXPECT_EQ(TranscriptionCoordinator::applyCustomWords(recognised, kavel).segments, recognised.segments);
    EXPECT_EQ(TranscriptionCoordinator::applyCustomWords(recognised, {}), recognised);
    EXPECT_EQ(TranscriptionCoordinator::applyCustomWords(recognised, {{{"word", nullptr}}}), recognised);
    EXPECT_EQ(TranscriptionCoordinator::applyCustomWords({"", {}}, kavel), SpeechTranscriptionResult{});
    // The filler filter first: a text it empties stays empty.
    EXPECT_EQ(TranscriptionCoordinator::cleanUp({"um", {{0, 1, "um"}}}, kavel),
              (SpeechTranscriptionResult{"", {{0, 1, "um"}}}));

    const CustomWord word = CustomWord::make("cavel");
    // 36 characters is the length of a UUID in text form. Each make gives a new one, so two
    // entries for the same word stay distinct.
    EXPECT_EQ(word.id.size(), 36u);
    EXPECT_NE(CustomWord::make("cavel").id, word.id);
    // A missing replacement leaves its key out of the dictionary, whereas an empty one survives
    // the round trip as "". The two must not be confused: without a replacement the word itself is
    // written, with an empty one the match is deleted.
    EXPECT_EQ(toDictionary(word), (CustomWordDictionary{{"word", std::string("cavel")}}));
    EXPECT_EQ(customWordsFromDictionaries({toDictionary(CustomWord::make("a", ""))}).front().replacement, "");
}

TEST(TranscriptionServices, ChunkGateRecognisesOnlyAboveOneHalf) {
    RuntimeEnvironment environment(Detector::echo);
    TranscriptionCoordinator coordinator;
    prepareDetectorOnly(coordinator);
    // The echo detector scores a window by its last sample; 16-bit 16384 reads back as exactly 0.5.
    std::vector<float> half(8192, 0.5f);
    // Writing scales by 32767, so 0.5 becomes 16383.5 and is rounded to 16384, the value that
    // lands exactly on the threshold.
    const auto atHalf = writeWavFile(environment.temporaryRoot() / "half.wav", half);
    std::vector<float> above = half;
    // Index 4095 is the last sample of the first 4096-sample window, and one 16-bit step more
    // lifts that window just over one half. The second window still ends at 0.5, so a single
    // window above the threshold is enough to let the chunk through.
    above[4095] = 16385.0f / 32767.0f;
    const auto justAbove = writeWavFile(environment.temporaryRoot() / "above.wav", above);

    testsupport::CapturedStream standardError(STDERR_FILENO);
    // At 0.5 the chunk is silent: no recognition (Parakeet is not loaded, so a call would fail).
    EXPECT_EQ(coordinator.transcribeMeetingChunk(atHalf, parakeet, false, {}), SpeechTranscriptionResult{});
    // Above 0.5 it is recognised: the backend is asked, and answers that it is not loaded.
    EXPECT_EQ(serviceErrorOf([&] { coordinator.transcribeMeetingChunk(justAbove, parakeet, false, {}); }),
              "BrenvoAudio models not loaded. Call loadModels() first.");
    // A file the detector cannot read counts as speech, and the failure is logged once.
    const auto broken = environment.temporaryRoot() / "broken.wav";
    // Too short and without a WAV header, so the detector's reader fails. The error expected next
    // is still the backend's: the failed check does not reach the caller and no speech is lost to
    // it.
    std::ofstream(broken) << "not audio";
    EXPECT_EQ(serviceErrorOf([&] { coordinator.transcribeMeetingChunk(broken, parakeet, false, {}); }),
              "BrenvoAudio models not loaded. Call loadModels() first.");
    const std::string log = standardError.finish();
    EXPECT_THAT(log, HasSubstr("[kavel-native] VAD: chunk is silent, skipping transcription\n"));
    const std::string failed = "[kavel-native] VAD check failed, transcribing anyway: ";
    // This has to be fatal, because for absent text find and rfind both return npos and the
    // comparison below would pass. Once the text is known to be there, equal first and last
    // positions mean it occurs exactly once.
    ASSERT_THAT(log, HasSubstr(failed));
    EXPECT_EQ(log.find(failed), log.rfind(failed));
}

TEST(TranscriptionServices, MeetingChunksOfSpeechAreRecognisedAndSilenceIsSkipped) {
    RuntimeEnvironment environment(Detector::energy);
    TranscriptionCoordinator coordinator;
    // Unlike the threshold test, this one loads the backend as well, since the chunk's recognised
    // result is compared with that of transcribeMeeting.
    coordinator.preload(parakeet);
    const auto speech = testsupport::makeSpeech(environment.temporaryRoot(), "speech",
                                                "Let us look at the numbers for this quarter together.");
    const auto silence = testsupport::makeSilence(environment.temporaryRoot(), "silence", 48000);
    const auto spoken = coordinator.transcribeMeetingChunk(speech, parakeet, false, {});
    EXPECT_EQ(spoken, coordinator.transcribeMeeting(speech, parakeet, false, {}));  // the gate let it through
    EXPECT_EQ(coordinator.transcribeMeetingChunk(silence, parakeet, false, {}), SpeechTranscriptionResult{});
}

TEST(TranscriptionServices, SystemAudioOfTwoVoicesGetsTwoSpeakerLabels) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    testsupport::CapturedStream before(STDERR_FILENO);
    // No models are loaded yet and the file does not exist either. The answer is an empty optional
    // and a log line rather than an exception, so a caller can carry on without speaker labels.
    EXPECT_FALSE(coordinator.diarizeSystemAudio(environment.temporaryRoot() / "none.wav"));
    EXPECT_THAT(before.finish(), HasSubstr("[kavel-native] diarization not available, skipping\n"));

    prepareDetectorOnly(coordinator);
    // Two voices take turns, so the diarizer has to recognise each one when it returns: four turns
    // must end up as two speakers, not four.
    const auto talk = testsupport::conversation({{0, "Good morning everyone, thank you for joining the call today."},
                                                 {1, "Thanks, I have the numbers from the last quarter ready."},
                                                 {0, "Great, please go ahead and walk us through them slowly."},
                                                 {1, "Revenue grew by twelve percent while costs stayed flat."}},
                                                0.8, 0.5);
    const auto file = writeWavFile(environment.temporaryRoot() / "system.wav", talk.samples);
    testsupport::CapturedStream standardError(STDERR_FILENO);
    const auto diarization = coordinator.diarizeSystemAudio(file);
    const std::string log = standardError.finish();
    ASSERT_TRUE(diarization);
    std::set<std::string> speakers;
    // The set folds repeated ids together. How many segments the diarizer cuts is its own affair,
    // so the log line below is checked against the actual count rather than against four.
    for (const auto& segment : diarization->segments) speakers.insert(segment.speakerId());
    EXPECT_EQ(speakers.size(), 2u);
    EXPECT_THAT(log, HasSubstr("[kavel-native] running speaker diarization on system audio...\n"));
    EXPECT_THAT(log, HasSubstr("[kavel-native] diarization complete: " + std::to_string(diarization->segments.size()) +
                               " segments, 2 speakers\n"));

    // One recognised sentence per turn, as a whole-text backend gives them.
    std::vector<SpeechSegment> system;
    // The segments come from the known time spans of the turns instead of a recogniser, so the
    // labels depend only on how the diarizer's segments overlap them.
    for (std::size_t i = 0; i < talk.spans.size(); ++i) {
        system.push_back({talk.spans[i].start, talk.spans[i].end, "turn " + std::to_string(i + 1)});
    }
    // Any start will do: it and the time zone change only the digits of the clock time, never its
    // width, on which the parsing below relies.
    const auto start = std::chrono::system_clock::time_point{};
    const std::string transcript = TranscriptFormatter::merge({}, system, diarization->segments, start);
    std::vector<std::string> labels;
    std::istringstream lines(transcript);
    // "[hh:mm:ss] " takes 11 characters, so the search for the colon starts after those of the
    // clock time. In a line for "Speaker 1" the colon stands at index 20, and 20 - 11 = 9
    // characters are the label.
    for (std::string line; std::getline(lines, line);) labels.push_back(line.substr(11, line.find(':', 11) - 11));
    EXPECT_EQ(labels, (std::vector<std::string>{"Speaker 1", "Speaker 2", "Speaker 1", "Speaker 2"})) << transcript;
}
