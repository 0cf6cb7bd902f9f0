/*
 * Speaks sentences with espeak-ng, converts them with sox to mono floats at 16 kHz, and joins them
 * into one signal with a record of who spoke when. The times are computed from sample counts at
 * 16000 per second, so the rate given to sox and the one in conversation() must change together.
 */
#include "TestSupport/Diarization/SpokenConversation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

namespace testsupport {

// Any voice other than 0 or 1 gets the middle one. A failing tool fails the test and yields no
// samples.
std::vector<float> spokenByVoice(int voice, const std::string& sentence) {
    TemporaryDirectory dir;
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    // A low male voice (about 85 Hz), a high female one (about 280 Hz) and, for three-way
    // conversations, a middle one (about 200 Hz): their pitches lie far apart.
    const std::vector<std::string> args =
        voice == 0 ? std::vector<std::string>{"-v", "en-us", "-p", "30", "-s", "150", "-w", wav.string(), sentence}
        : voice == 1
            ? std::vector<std::string>{"-v", "en-us+f4", "-p", "90", "-s", "150", "-w", wav.string(), sentence}
            : std::vector<std::string>{"-v", "en-us+f2", "-p", "50", "-s", "150", "-w", wav.string(), sentence};
    const auto said = runProcess("/usr/bin/espeak-ng", args);
    if (said.status != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << said.standardError;
        return {};
    }
    const auto converted = runProcess("/usr/bin/sox", {wav.string(), "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                       "floating-point", "-t", "raw", raw.string()});
    if (converted.status != 0) {
        ADD_FAILURE() << "sox failed: " << converted.standardError;
        return {};
    }
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

Conversation conversation(const std::vector<Turn>& turns, double pauseSeconds, double leadingSilence) {
    Conversation result;
    result.samples.assign(static_cast<size_t>(leadingSilence * 16000), 0.0f);
    for (const auto& turn : turns) {
        const std::vector<float> speech = spokenByVoice(turn.voice, turn.sentence);
        // Taken before the speech is added, so a span leaves out the pauses. With 0.5 s of leading
        // silence, 32000 samples of speech and a 0.5 s pause, the first span is 0.5 to 2.5 and the
        // next starts at 3.0. If speech is empty, the span has equal start and end.
        const double start = static_cast<double>(result.samples.size()) / 16000.0;
        result.samples.insert(result.samples.end(), speech.begin(), speech.end());
        result.spans.push_back({turn.voice, start, static_cast<double>(result.samples.size()) / 16000.0});
        // The pause follows the last turn too, so the signal ends in silence.
        result.samples.insert(result.samples.end(), static_cast<size_t>(pauseSeconds * 16000), 0.0f);
    }
    return result;
}

}  // namespace testsupport
