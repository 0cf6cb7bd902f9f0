/*
 * Runs one text chunk through the Kokoro model and returns its samples with the prediction time in
 * seconds. The token ids are cut or zero-padded to the target length, then placed with a mask, the
 * voice vector and nine zero phases in buffers rented from the shared pool. Those buffers go back
 * to the pool whether the prediction returns or throws. The audio output is then cut to its usable
 * length and copied out as floats. A model cache must be bound on the calling thread, because
 * model() looks it up there.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace brenvo::KokoroSynthesizer {

using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

constexpr int64_t guardSamples = TtsConstants::shortVariantGuardFrameCount * TtsConstants::kokoroFrameSamples;
constexpr int64_t guardThresholdSamples =
    static_cast<int64_t>(TtsConstants::shortVariantGuardThresholdSeconds * TtsConstants::audioSampleRate);

std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Reads the sample count the model reports, be it an array, an integer or a double. A missing or
// unusable value gives 0, which the caller treats as no report; a negative count passes through
// and fails the caller's test for > 0.
int64_t reportedLength(const platform::ml::DictionaryFeatureProvider& output) {
    auto value = output.featureValue("audio_length_samples");
    if (!value) return 0;
    if (const MultiArray* array = value->multiArrayValue()) {
        if (array->count() < 1) return 0;
        const double first = array->value(0);
        // Casting a double outside the int64_t range is undefined behaviour. That range ends near
        // 9.22e18, so NaN, infinities and magnitudes above 9.0e18 are turned away before the cast.
        if (!std::isfinite(first) || std::abs(first) > 9.0e18) return 0;
        return static_cast<int64_t>(first);
    }
    if (value->type() == platform::ml::FeatureType::int64) return value->int64Value();
    if (value->type() == platform::ml::FeatureType::double_) {
        const double d = value->doubleValue();
        if (!std::isfinite(d) || std::abs(d) > 9.0e18) return 0;  // not a usable count
        return static_cast<int64_t>(d);
    }
    return 0;
}

std::string featureList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

}  // namespace

std::pair<std::vector<float>, double> synthesizeChunk(const TextChunk& chunk, const std::vector<int32_t>& inputIds,
                                                      Variant variant, int64_t targetTokens,
                                                      const std::vector<float>& referenceVector) {
    if (inputIds.empty())
        throw TTSError::processingFailed("No input IDs generated for chunk: " + joinedWords(chunk.words));
    const platform::ml::Model kokoro = model(variant);
    MultiArrayPool& pool = multiArrayPool();
    const int64_t d = static_cast<int64_t>(referenceVector.size());
    // A zero or negative target still gives one token slot, so the array shapes below stay valid.
    const int64_t t = std::max<int64_t>(targetTokens, 1);

    MultiArray ref = pool.rent({1, d}, ArrayDataType::float32, false);
    // Pooled buffers are shared handles: check what a raw copy will write into.
    if (ref.dataType() != ArrayDataType::float32 || ref.count() != d || !ref.isContiguous())
        throw TTSError::processingFailed("Reference buffer does not match the voice vector");
    std::copy(referenceVector.begin(), referenceVector.end(), ref.data<float>());

    const int64_t n = static_cast<int64_t>(inputIds.size());
    std::vector<int32_t> fitted = inputIds;
    // The ids must fill exactly t slots. With t = 124, 130 ids lose their last 6, and 10 ids gain
    // 114 zeros.
    if (n > t) {
        // Warnings reach standard error: the chunk's text (the user's words) goes to the debug line only.
        logger().warning("input_ids length (" + std::to_string(n) + ") exceeds targetTokens=" + std::to_string(t) +
                         " — truncating");
        logger().debug("input_ids length (" + std::to_string(n) + ") exceeds targetTokens=" + std::to_string(t) +
                       " for chunk '" + chunk.text + "' — truncating");
        fitted.resize(static_cast<std::size_t>(t));
    } else if (n < t) {
        logger().debug("input_ids length (" + std::to_string(n) + ") below targetTokens=" + std::to_string(t) +
                       " for chunk '" + chunk.text + "' — padding with zeros");
        fitted.resize(static_cast<std::size_t>(t), 0);
    }
    MultiArray ids = pool.rent({1, t}, ArrayDataType::int32, false);
    MultiArray mask = pool.rent({1, t}, ArrayDataType::int32, false);
    MultiArray phases = pool.rent({1, 9}, ArrayDataType::float32, true);
    std::memset(ids.data<int32_t>(), 0, sizeof(int32_t) * static_cast<std::size_t>(t));
    std::copy(fitted.begin(), fitted.end(), ids.data<int32_t>());
    int32_t* maskData = mask.data<int32_t>();
    std::memset(maskData, 0, sizeof(int32_t) * static_cast<std::size_t>(t));
    // Ones mark real tokens and zeros mark padding. Taking min(n, t) keeps the fill inside the
    // buffer when ids were cut: with t = 124, n = 130 writes 124 ones and n = 10 writes 10.
    std::fill(maskData, maskData + std::min(n, t), 1);
    std::memset(phases.data<float>(), 0, sizeof(float) * 9);

    platform::ml::DictionaryFeatureProvider input({{"input_ids", FeatureValue(ids)},
                                                   {"attention_mask", FeatureValue(mask)},
                                                   {"ref_s", FeatureValue(ref)},
                                                   {"random_phases", FeatureValue(phases)}});
    // The flag given to each recycle call repeats the last argument of the matching rent.
    auto recycleAll = [&] {
        pool.recycle(ids, false);
        pool.recycle(mask, false);
        pool.recycle(ref, false);
        pool.recycle(phases, true);
    };
    const auto start = std::chrono::steady_clock::now();
    platform::ml::DictionaryFeatureProvider output;
    try {
        output = kokoro.prediction(input);
    } catch (...) {
        // Without this step a failed prediction would leave the four buffers out of the pool; the
        // exception then goes on to the caller.
        recycleAll();
        throw;
    }
    const double predictionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    recycleAll();

    const MultiArray* audio = output.multiArray("audio");
    if (audio == nullptr || audio->count() == 0)
        throw TTSError::processingFailed("Failed to extract 'audio' output. Features: " +
                                         featureList(output.featureNames()));
    int64_t valid = audio->count();
    const int64_t reported = reportedLength(output);
    // The report can shorten the audio but not extend it past the elements that exist.
    if (reported > 0) valid = std::min(valid, reported);
    // Short five-second output loses guardSamples from its end. The strict lower bound leaves at
    // least one sample: guardSamples + 1 becomes 1, while exactly guardSamples is left alone.
    if (variant == Variant::fiveSecond && valid > guardSamples && valid < guardThresholdSamples) valid -= guardSamples;

    // Copied straight from the output: zeroing a buffer of that size first costs a pass of its own.
    std::vector<float> samples;
    // The raw copy needs float32 elements laid out without gaps and storage for all valid samples;
    // other layouts are read and converted one element at a time.
    if (audio->dataType() == ArrayDataType::float32 && audio->isContiguous() && audio->storageElementCount() >= valid) {
        const float* first = audio->data<float>();
        samples.assign(first, first + valid);
    } else {
        samples.reserve(static_cast<std::size_t>(valid));
        for (int64_t i = 0; i < valid; ++i) samples.push_back(audio->floatValue(i));
    }

    if (!samples.empty()) {
        // The lowest and highest sample are equal just when the whole signal is constant, which is
        // logged as a warning instead of a range.
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        if (*lo != *hi)
            logger().info("Audio range: [" + fixedDecimals(*lo, 4) + ", " + fixedDecimals(*hi, 4) + "]");
        else
            logger().warning("Prediction produced constant signal (min=max=" + platform::formatDecimal(*lo) + ").");
    }
    return {std::move(samples), predictionTime};
}

}  // namespace brenvo::KokoroSynthesizer
