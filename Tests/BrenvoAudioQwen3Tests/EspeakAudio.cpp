/*
 * Makes speech of the sentence at 22.05 kHz in a temporary folder and returns its samples at 16
 * kHz.
 */
#include "EspeakAudio.h"

#include "TestSupport/AudioFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

namespace qwen3test {

std::vector<float> spokenSamples(const std::string& sentence) {
    testsupport::TemporaryDirectory dir;
    const auto speech = testsupport::makeSpeech(dir.path(), "speech", sentence, {.sampleRate = 22050});
    return testsupport::soxSamples(speech, 16000);
}

}  // namespace qwen3test
