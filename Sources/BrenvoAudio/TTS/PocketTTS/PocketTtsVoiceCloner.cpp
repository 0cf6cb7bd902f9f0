/*
 * Turns a voice recording into the conditioning values PocketTTS is primed with, and keeps such
 * voices as files. A recording is converted to mono float samples at the expected rate, checked
 * for length, padded to whole frames and run through the encoder, whose first frames become the
 * voice. A saved voice is nothing but its raw floats, so loadVoice works out the frame count from
 * the file size and checks that size before it copies values. Audio, output or sizes that fail the
 * checks end in PocketTTSError::processingFailed.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsVoiceCloner.h"

#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace brenvo {

namespace {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

// The logger is built on first use; the language makes that initialisation thread-safe.
const AppLogger& pocketTtsVoiceClonerLogger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

constexpr int64_t embeddingDim = PocketTtsConstants::embeddingDim;

std::string tenths(double seconds) {
    return platform::formatFixed(seconds, 1);
}

// Converts to one channel at sampleRate, which the duration check in cloneVoice relies on.
// Standard exceptions raised while reading or converting are rethrown as processingFailed with
// their own text after the prefix.
std::vector<float> loadAudio(const std::filesystem::path& url) {
    const auto format =
        platform::AudioFormat::make(platform::CommonFormat::float32, PocketTtsVoiceCloner::sampleRate, 1, false);
    if (!format) throw PocketTTSError::processingFailed("Failed to create target audio format");
    try {
        const AudioConverter converter(*format, false);
        std::vector<float> samples = converter.resampleAudioFile(url);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

/// The first frames × dim values of the encoder's output, in row-major order. Only as many values
/// as the array holds are read, so an output smaller than its shape cannot be over-read.
std::vector<float> extractConditioning(const MultiArray& output, int64_t frames, int64_t dim) {
    const int64_t wanted = std::min(frames * dim, output.count());
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(wanted, 0)));
    // A block copy is right only when the values are float32 and lie without gaps; other arrays
    // have to be read by index.
    if (output.dataType() == ArrayDataType::float32 && output.isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), output.data<float>(), values.size() * sizeof(float));
    } else {
        // 16-bit floats are widened one by one (as is a float32 array with padded strides).
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = output.floatValue(static_cast<int64_t>(i));
    }
    return values;
}

}  // namespace

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::filesystem::path& audioFile,
                                                    const platform::ml::Model& encoder) {
    const std::vector<float> samples = loadAudio(audioFile);
    return cloneVoice(std::span<const float>(samples), encoder);
}

// The samples must already be mono at sampleRate, since nothing is resampled here and the duration
// comes from their count alone. Both duration limits are inclusive.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples,
                                                    const platform::ml::Model& encoder) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + tenths(duration) +
                                               "s (minimum " + platform::formatDecimal(minDurationSeconds) +
                                               "s required)");
    }
    if (duration > maxDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too long for voice cloning: " + tenths(duration) + "s (maximum " +
                                               platform::formatDecimal(maxDurationSeconds) + "s allowed)");
    }
    // Integer division rounds up to whole frames: with a frame size of 1920, 2000 samples become
    // 3840, while 1920 stay 1920.
    const std::size_t padded = (samples.size() + frameSize - 1) / frameSize * frameSize;
    pocketTtsVoiceClonerLogger().info("Encoding " + std::to_string(padded) + " samples (" + tenths(duration) + "s)");

    MultiArray audio({1, 1, static_cast<int64_t>(padded)}, ArrayDataType::float32);  // zero-filled: the padding
    // The padded length is never below the sample count, so the copy fits and the zeros stay at
    // the end.
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    platform::ml::DictionaryFeatureProvider input;
    input.set("audio", platform::ml::FeatureValue(audio));
    const platform::ml::DictionaryFeatureProvider output = encoder.prediction(input);

    const MultiArray* conditioning = output.multiArray("conditioning");
    // Three dimensions are required because shape entries 1 and 2 are read below as frames and
    // values per frame.
    if (!conditioning || conditioning->shape().size() < 3 ||
        (conditioning->dataType() != ArrayDataType::float32 && conditioning->dataType() != ArrayDataType::float16)) {
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    }
    const int64_t frames = conditioning->shape()[1];
    const int64_t dim = conditioning->shape()[2];
    // A longer encoding loses its last frames; the start of the recording is what is kept.
    const int64_t kept = std::min<int64_t>(frames, maxVoiceFrames);
    pocketTtsVoiceClonerLogger().info("Encoded to " + std::to_string(frames) + " frames, using " +
                                      std::to_string(kept));

    std::vector<float> values = extractConditioning(*conditioning, kept, dim);
    // extractConditioning returns fewer values when the array holds less than its shape claims.
    // Such a short result is refused here, so promptLength agrees with the data.
    if (static_cast<int64_t>(values.size()) != kept * dim) {
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(values.size()) + ", expected " +
                                               std::to_string(kept * dim));
    }
    return PocketTtsVoiceData{std::move(values), kept};
}

// Only the floats are written, without a header or promptLength; loadVoice finds the length again
// from the file size.
void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) {
    std::vector<uint8_t> bytes(voice.audioPrompt.size() * sizeof(float));
    // Host order is little-endian on every platform this engine builds for.
    if (!bytes.empty()) std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
    AssetDownloader::defaultDataWriter(bytes, url);
    pocketTtsVoiceClonerLogger().info("Saved voice to " + url.filename().string() + " (" +
                                      std::to_string(bytes.size() / 1024) + " KB)");
}

namespace {

/// The checks of a voice file's size, in their order: whole frames, then at most the most frames.
void checkVoiceFileSize(std::uintmax_t bytes) {
    // The division drops up to three trailing bytes, so these are tolerated: with a dimension of
    // 1024, sizes from 4096 to 4099 bytes all count as one frame, while 8 bytes are two floats and
    // fail. Fewer than four bytes need their own test, because zero floats would pass the
    // remainder test.
    if (bytes < sizeof(float) || (bytes / sizeof(float)) % embeddingDim != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes) +
                                               " bytes (not divisible by embedding dim " +
                                               std::to_string(embeddingDim) + ")");
    }
    const std::uintmax_t frames = bytes / sizeof(float) / embeddingDim;
    if (frames > static_cast<std::uintmax_t>(PocketTtsVoiceCloner::maxVoiceFrames)) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                               std::to_string(PocketTtsVoiceCloner::maxVoiceFrames) + ")");
    }
}

}  // namespace

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path& url) {
    // Read no further than the largest voice (and the bytes short of a float it may end with): a
    // larger file fails by its size; anything but a regular file (a device, a pipe) is refused.
    constexpr std::size_t frameBytes = embeddingDim * sizeof(float);
    // Three bytes past the largest voice do not yet make another float, and checkVoiceFileSize
    // accepts them; a fourth would.
    constexpr std::size_t largest = maxVoiceFrames * frameBytes + (sizeof(float) - 1);
    const std::vector<uint8_t> bytes =
        PocketTtsConstantsLoader::readBoundedFile(url, largest, [](std::uintmax_t read, bool measured) {
            // Every path in this handler throws. A measured size goes through the usual checks
            // first, so a large file that is not whole frames is reported as an invalid size, not
            // as too large. Otherwise the count is rounded up, so that a few bytes beyond a full
            // frame show as one frame more than the maximum.
            if (measured) checkVoiceFileSize(read);
            throw PocketTTSError::processingFailed(
                "Voice file too large: " + std::to_string((read + frameBytes - 1) / frameBytes) + " frames (max " +
                std::to_string(maxVoiceFrames) + ")");
        });
    // Files within the bound are checked here, before their size is used to derive the counts
    // below.
    checkVoiceFileSize(bytes.size());
    const std::size_t valueCount = bytes.size() / sizeof(float);
    const std::size_t frames = valueCount / embeddingDim;
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(valueCount);
    // The length comes from valueCount and not from the byte count, so stray trailing bytes are
    // left out and cannot run past the resized vector.
    std::memcpy(voice.audioPrompt.data(), bytes.data(), valueCount * sizeof(float));
    // The check above made valueCount a multiple of embeddingDim, so this division leaves no
    // remainder.
    voice.promptLength = static_cast<int64_t>(frames);
    pocketTtsVoiceClonerLogger().info("Loaded voice from " + url.filename().string() + ": " + std::to_string(frames) +
                                      " frames (" + std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace brenvo
