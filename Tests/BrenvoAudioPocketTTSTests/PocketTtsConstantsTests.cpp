/*
 * Pins the framing and table-size constants and the wording of the error descriptions, which other
 * code and tests compare literally.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"

#include <gtest/gtest.h>

namespace {

using brenvo::PocketTtsConstants;
using brenvo::PocketTTSError;

TEST(PocketTtsConstants, FramingAndTableSizes) {
    // 12.5 frames a second is 80 ms a frame. The casts matter: integer division would give 12.
    EXPECT_EQ(double(PocketTtsConstants::audioSampleRate) / double(PocketTtsConstants::samplesPerFrame), 12.5);
    EXPECT_EQ(PocketTtsConstants::vocabSize * PocketTtsConstants::embeddingDim, 4097024);
    EXPECT_EQ(PocketTtsConstants::defaultVoice, "alba");
}

TEST(PocketTTSError, DescriptionsEmbedTheTextUnchanged) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    EXPECT_STREQ(PocketTTSError::downloadFailed(" x ").what(), "Download failed:  x ");
    // Empty text is still inserted between its two spaces, so both remain in the message.
    EXPECT_STREQ(PocketTTSError::corruptedModel("").what(), "Model  is corrupted");
    EXPECT_STREQ(PocketTTSError::processingFailed("").what(), "Processing failed: ");
    EXPECT_EQ(PocketTTSError::processingFailed("Missing x").errorCase(), PocketTTSError::Case::processingFailed);
}

}  // namespace
