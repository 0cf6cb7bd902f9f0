/*
 * Turns latent frames into audio one at a time, carrying the codec's memory in a MimiState that
 * the caller owns. loadMimiInitialState() builds the starting tensors from the manifest and its
 * raw float files; appendMimiFrame() then feeds them to the model beside each latent and replaces
 * them with the state the model returns. Frames must therefore pass through one state in order,
 * since each prediction builds on the one before. runMimiDecoder() is the same step with a fresh
 * sample list.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"

#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "Platform/Core/JSONDepth.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace brenvo::PocketTtsSynthesizer {

namespace fs = std::filesystem;
using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// The left name is both the model's input and the key in MimiState::tensors; the right name is the
// output holding its next value. The pairs follow no rule that could be computed: attn0_end_offset
// takes new_end_offset_1, while attn1_end_offset takes new_end_offset. An output name the model
// does not have makes appendMimiFrame() throw.
const std::array<std::pair<std::string, std::string>, 26> mimiStateOutputs = {{
    {"upsample_partial", "var_82"},
    {"attn0_cache", "var_262"},
    {"attn0_offset", "var_840"},
    {"attn0_end_offset", "new_end_offset_1"},
    {"attn1_cache", "var_479"},
    {"attn1_offset", "var_843"},
    {"attn1_end_offset", "new_end_offset"},
    {"conv0_prev", "var_607"},
    {"conv0_first", "conv0_first"},
    {"convtr0_partial", "var_634"},
    {"res0_conv0_prev", "var_660"},
    {"res0_conv0_first", "res0_conv0_first"},
    {"res0_conv1_prev", "res0_conv1_prev"},
    {"res0_conv1_first", "res0_conv1_first"},
    {"convtr1_partial", "var_700"},
    {"res1_conv0_prev", "var_726"},
    {"res1_conv0_first", "res1_conv0_first"},
    {"res1_conv1_prev", "res1_conv1_prev"},
    {"res1_conv1_first", "res1_conv1_first"},
    {"convtr2_partial", "var_766"},
    {"res2_conv0_prev", "var_792"},
    {"res2_conv0_first", "res2_conv0_first"},
    {"res2_conv1_prev", "res2_conv1_prev"},
    {"res2_conv1_first", "res2_conv1_first"},
    {"conv_final_prev", "var_824"},
    {"conv_final_first", "conv_final_first"},
}};

namespace {

/// The values of an entry's shape (0 with a dimension of 0), or -1 when they exceed `bound`. A
/// shape no array can take (a negative dimension; dimensions whose product, zeros aside, passes 64
/// bits, as the strides would) is refused naming the entry.
int64_t shapeValues(const std::string& entry, const std::vector<int64_t>& shape, int64_t bound) {
    // Always throws, so the code after a call to it is not reached. An entry x with shape [2, -1]
    // is reported as "x [2, -1] has a negative dimension".
    const auto refuse = [&](const std::string& why) {
        std::string text;
        for (const int64_t dimension : shape) text += (text.empty() ? "" : ", ") + std::to_string(dimension);
        throw PocketTTSError::processingFailed("Invalid mimi_init_state entry shape in manifest.json: " + entry + " [" +
                                               text + "] " + why);
    };
    int64_t span = 1;
    for (const int64_t dimension : shape) {
        if (dimension < 0) refuse("has a negative dimension");
        // A zero counts as 1 here so that it cannot hide an overflow among the other dimensions:
        // [0, 2^40, 2^40] is refused although it would hold no values.
        if (__builtin_mul_overflow(span, std::max<int64_t>(dimension, 1), &span))
            refuse("is larger than an array holds");
    }
    // With a bound of 6, [2, 3] gives 6 and [2, 4] gives -1, while [2, 0] gives 0 whatever the
    // bound.
    if (std::find(shape.begin(), shape.end(), 0) != shape.end()) return 0;
    return span > bound ? -1 : span;
}

// An empty array passes, and shapeValues() then counts one value for it. A dimension written as
// 2.0 is a floating-point number to the JSON library and fails.
bool isIntegerArray(const nlohmann::json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_number_integer(); });
}

/// A manifest key names a file of its own folder: no separators, no parent steps.
bool isPlainName(const std::string& name) {
    // The search for ".." covers the whole name, so "a..b" is refused as well as "..".
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

}  // namespace

MimiState loadMimiInitialState(const fs::path& repoDirectory) {
    const fs::path constants = repoDirectory / "constants_bin";
    const std::vector<uint8_t> manifestBytes = PocketTtsConstantsLoader::readBoundedFile(
        constants / "manifest.json", largestMimiManifestBytes, [](std::uintmax_t bytes, bool) {
            throw PocketTTSError::processingFailed("manifest.json holds " + std::to_string(bytes) + " bytes, at most " +
                                                   std::to_string(largestMimiManifestBytes) + " allowed");
        });
    // A view of manifestBytes, not a copy, so the bytes must stay alive until parsing is done.
    const std::string_view manifestText(reinterpret_cast<const char*>(manifestBytes.data()), manifestBytes.size());
    // Depth is measured on the raw text because it has to be known before the parser builds nested
    // values from it.
    if (!platform::withinJSONDepth(manifestText)) {
        throw PocketTTSError::processingFailed("Failed to parse manifest.json: nested deeper than " +
                                               std::to_string(platform::maxJSONDepth) + " levels");
    }
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(manifestText);
    } catch (const nlohmann::json::parse_error& error) {
        throw PocketTTSError::processingFailed("Failed to parse manifest.json: not valid JSON at byte " +
                                               std::to_string(error.byte));
    } catch (const nlohmann::json::out_of_range&) {
        // The library refuses a number past a double's range (1e400) with an error of its own.
        throw PocketTTSError::processingFailed("Failed to parse manifest.json: a number past the range of a double");
    }
    const auto entries = manifest.is_object() ? manifest.find("mimi_init_state") : manifest.end();
    // A manifest that is not an object, one without the key, and one whose key holds something
    // else all end in the same error.
    if (!manifest.is_object() || entries == manifest.end() || !entries->is_object()) {
        throw PocketTTSError::processingFailed("Failed to parse mimi_init_state from manifest.json");
    }
    MimiState state;
    int64_t stateValues = 0;
    for (const auto& [name, descriptor] : entries->items()) {
        // Entries without a usable shape and byte count are passed over, not refused. Such a
        // tensor is missing from the state, unless it is one of the four offsets added after the
        // loop.
        if (!descriptor.is_object()) continue;
        const auto shape = descriptor.find("shape");
        const auto bytes = descriptor.find("bytes");
        if (shape == descriptor.end() || !isIntegerArray(*shape) || bytes == descriptor.end() ||
            !bytes->is_number_integer()) {
            continue;
        }
        if (!isPlainName(name)) {
            throw PocketTTSError::processingFailed("Invalid mimi_init_state entry name in manifest.json: " + name);
        }
        // The whole state is bounded before anything is allocated: a shape may name any size.
        const std::vector<int64_t> dimensions = shape->get<std::vector<int64_t>>();
        // The bound is what earlier entries left over. If they took 16,777,000 of the 16,777,216
        // values, [1, 216] still fits and [217] gives -1. Since a sum past the limit is refused,
        // the remainder does not go below zero.
        const int64_t values = shapeValues(name, dimensions, largestMimiStateValues - stateValues);
        if (values < 0) {
            throw PocketTTSError::processingFailed("mimi_init_state/" + name + ".bin: the manifest's shape takes the " +
                                                   "codec state past " + std::to_string(largestMimiStateValues) +
                                                   " values");
        }
        stateValues += values;
        MultiArray array(dimensions, ArrayDataType::float32);
        const int64_t byteCount = bytes->get<int64_t>();
        // An entry shorter than one value leaves the array as it is (zeros).
        if (byteCount >= static_cast<int64_t>(sizeof(float)) && array.count() > 0) {
            // Only what both the manifest and the array hold is read; a shorter file is copied as
            // far as it goes.
            const int64_t wanted = std::min(byteCount / 4, array.count());
            // With "bytes" at 10 and an array of 5 values, 10 / 4 gives 2 values, so 8 bytes are
            // asked for and the last 3 values stay zero. With "bytes" at 4000 and an array of 512
            // values, the array decides and 2048 bytes are asked for.
            const std::vector<uint8_t> data = PocketTtsConstantsLoader::readWholeFile(
                constants / "mimi_init_state" / (name + ".bin"), static_cast<std::size_t>(wanted) * sizeof(float));
            // Only whole floats are copied: 7 bytes give 7 / 4 * 4 = 4. The bytes are taken as
            // they lie, so the files must hold floats in the machine's own byte order.
            if (data.size() >= sizeof(float))
                std::memcpy(array.data<float>(), data.data(), data.size() / sizeof(float) * sizeof(float));
        }
        state.tensors.insert_or_assign(name, std::move(array));
    }
    // The four attention offsets are put into the state even when the manifest has no usable entry
    // for them, each as a single value starting at zero.
    for (const char* offset : {"attn0_offset", "attn0_end_offset", "attn1_offset", "attn1_end_offset"}) {
        if (!state.tensors.contains(offset)) {
            state.tensors.emplace(offset, MultiArray(std::vector<int64_t>{1}, ArrayDataType::float32));
        }
    }
    return state;
}

std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::ml::Model& model) {
    std::vector<float> frame;
    frame.reserve(PocketTtsConstants::samplesPerFrame);
    appendMimiFrame(latent, state, model, frame);
    return frame;
}

// The latent and the audio output are both checked before samplesOut grows, so a refusal of either
// appends nothing.
void appendMimiFrame(const std::vector<float>& latent, MimiState& state, const platform::ml::Model& model,
                     std::vector<float>& samplesOut) {
    // A longer latent is accepted, and only its first latentDim values are used.
    if (latent.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("Latent frame holds fewer than 32 values");
    }
    // A prediction keeps no reference to its inputs, so the latent array is refilled in place.
    const MultiArray* flat = state.inputs.multiArray("latent");
    // The memcpy below needs float32 values lying side by side, exactly latentDim of them. The
    // first frame finds no array and makes one; later frames reuse it.
    if (!flat || flat->dataType() != ArrayDataType::float32 || flat->count() != PocketTtsConstants::latentDim ||
        !flat->isContiguous()) {
        state.inputs.set("latent",
                         FeatureValue(MultiArray({1, PocketTtsConstants::latentDim}, ArrayDataType::float32)));
        // Looked up again because the earlier pointer was null or belonged to the entry just
        // replaced.
        flat = state.inputs.multiArray("latent");
    }
    std::memcpy(flat->data<float>(), latent.data(), PocketTtsConstants::latentDim * sizeof(float));
    // Repeated for each frame because the exchange at the end of the previous one put new arrays
    // into state.tensors.
    for (const auto& [name, array] : state.tensors) state.inputs.setMultiArray(name, array);
    const DictionaryFeatureProvider output = model.prediction(state.inputs);

    constexpr int64_t samples = PocketTtsConstants::samplesPerFrame;
    const MultiArray* audio = output.multiArray("var_821");
    // A longer output is accepted, but only its first samplesPerFrame values become audio.
    if (!audio || audio->count() < samples ||
        (audio->dataType() != ArrayDataType::float32 && audio->dataType() != ArrayDataType::float16)) {
        throw PocketTTSError::processingFailed("Missing Mimi audio output");
    }
    // The block copy is right only for adjacent float32 values. Half-precision or strided output
    // goes through floatValue(), one element at a time.
    if (audio->dataType() == ArrayDataType::float32 && audio->isContiguous()) {
        const float* first = audio->data<float>();
        samplesOut.insert(samplesOut.end(), first, first + samples);
    } else {
        for (int64_t i = 0; i < samples; ++i) samplesOut.push_back(audio->floatValue(i));
    }
    // Each pair must be present in the output. A tensor from the manifest that is not in the table
    // is never replaced, so it goes into every prediction with its initial values.
    for (const auto& [stateName, outputName] : mimiStateOutputs) {
        const MultiArray* next = output.multiArray(outputName);
        if (!next) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + outputName + " (for " + stateName +
                                                   ")");
        }
        state.tensors.insert_or_assign(stateName, *next);
    }
}

}  // namespace brenvo::PocketTtsSynthesizer
