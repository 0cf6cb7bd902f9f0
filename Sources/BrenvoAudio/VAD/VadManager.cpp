#include "BrenvoAudio/VAD/VadManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes `values` into the innermost row of a [1, n] float32 array from element `offset` on,
// honouring the array's stride (pooled arrays may pad their rows).
void writeRow(MultiArray& array, std::span<const float> values, int64_t offset) {
    if (array.dataType() != ArrayDataType::float32 || values.empty()) return;
    const int64_t available = std::max<int64_t>(0, array.count() - offset);
    const auto n = std::min<int64_t>(available, static_cast<int64_t>(values.size()));
    if (n <= 0) return;
    float* base = array.data<float>();
    const int64_t stride = array.strides().empty() ? 1 : array.strides().back();
    if (stride == 1) {
        std::memcpy(base + array.storageOffset(offset), values.data(), static_cast<size_t>(n) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < n; ++i) base[array.storageOffset(offset + i)] = values[static_cast<size_t>(i)];
}

void clearArray(MultiArray& array) {
    if (array.dataType() == ArrayDataType::float32 && array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<size_t>(array.count()) * sizeof(float));
    } else {
        array.fill(0.0);
    }
}

// The first `n` values in logical order as floats, zeros past the array's end.
void leadingValues(const MultiArray& array, int64_t n, std::vector<float>& values) {
    values.assign(static_cast<size_t>(n), 0.0f);
    const int64_t available = std::min(n, array.count());
    if (array.dataType() == ArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), static_cast<size_t>(available) * sizeof(float));
    } else {
        for (int64_t i = 0; i < available; ++i) values[static_cast<size_t>(i)] = array.floatValue(i);
    }
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

VadManager::VadManager(VadConfig config, const DownloadProgressHandler& progressHandler) : config_(config) {
    loadUnifiedModel(std::nullopt, progressHandler);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const DownloadProgressHandler& progressHandler)
    : config_(config) {
    loadUnifiedModel(modelDirectory, progressHandler);
}

VadManager::VadManager(VadConfig config, Model vadModel) : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(SkipModelLoading, VadConfig config) : config_(config) {}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::applicationSupportDirectory() / "BrenvoAudio";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  const DownloadProgressHandler& progressHandler) {
    const auto start = Clock::now();
    const std::filesystem::path base = baseDirectory.value_or(getDefaultBaseDirectory());
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    auto models = DownloadUtils::loadModels(Repo::vad, names, base / "Models", config_.computeUnits, std::nullopt,
                                            progressHandler);
    auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end()) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
    char text[64];
    std::snprintf(text, sizeof text, "VAD system initialized in %.2fs", secondsSince(start));
    logger_.info(text);
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    static const VadState initial = VadState::initial();
    return processChunk(chunk, inputState ? *inputState : initial);
}

VadResult VadManager::processChunk(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    // The chunk is cut to 4096 samples or extended by repeating its last sample (0 when empty).
    const std::span<const float> kept = chunk.first(std::min<size_t>(chunk.size(), chunkSize));
    const float last = kept.empty() ? 0.0f : kept.back();

    VadResult result;
    ModelOutput output{0.0f, std::move(result.outputState.hiddenState), std::move(result.outputState.cellState)};
    {
        std::lock_guard lock(inferenceMutex_);
        processUnifiedModel(kept, state, *vadModel_, output);
    }
    result.probability = output.probability;
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.outputState.hiddenState = std::move(output.hiddenState);
    result.outputState.cellState = std::move(output.cellState);
    // The next context: the last 64 samples of the prepared chunk.
    constexpr size_t contextStart = static_cast<size_t>(chunkSize - VadState::contextLength);
    auto& context = result.outputState.context;
    context.assign(static_cast<size_t>(VadState::contextLength), last);
    if (kept.size() > contextStart) std::copy(kept.begin() + contextStart, kept.end(), context.begin());
    result.processingTime = secondsSince(start);
    return result;
}

void VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& state, const Model& model,
                                     ModelOutput& output) {
    try {
        MultiArray audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputLength}, ArrayDataType::float32);
        MultiArray hidden =
            memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, ArrayDataType::float32);
        MultiArray cell =
            memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, ArrayDataType::float32);
        // Every position not supplied is zero; positions about to be written are not cleared first.
        const std::span<const float> context =
            std::span<const float>(state.context).first(std::min<size_t>(state.context.size(), VadState::contextLength));
        const std::span<const float> samples = chunk.first(std::min<size_t>(chunk.size(), chunkSize));
        if (context.size() < VadState::contextLength) clearArray(audio);
        writeRow(audio, context, 0);
        writeRow(audio, samples, VadState::contextLength);
        if (samples.size() < static_cast<size_t>(chunkSize)) {
            const std::vector<float> padding(static_cast<size_t>(chunkSize) - samples.size(),
                                             samples.empty() ? 0.0f : samples.back());
            writeRow(audio, padding, VadState::contextLength + static_cast<int64_t>(samples.size()));
        }
        if (state.hiddenState.size() < VadState::stateLength) clearArray(hidden);
        if (state.cellState.size() < VadState::stateLength) clearArray(cell);
        writeRow(hidden, state.hiddenState, 0);
        writeRow(cell, state.cellState, 0);

        // The handles move into the provider; the pool keeps its own.
        ZeroCopyDiarizerFeatureProvider input({{"audio_input", FeatureValue(std::move(audio))},
                                               {"hidden_state", FeatureValue(std::move(hidden))},
                                               {"cell_state", FeatureValue(std::move(cell))}});
        const DictionaryFeatureProvider result = model.prediction(input);

        static const std::vector<std::string> probabilityNames{"vad_output"};
        static const std::vector<std::string> hiddenNames{"new_hidden_state"};
        static const std::vector<std::string> cellNames{"new_cell_state"};
        const MultiArray* probability = featureValue(result, probabilityNames);
        if (!probability || probability->count() < 1) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const MultiArray* newHidden = featureValue(result, hiddenNames);
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const MultiArray* newCell = featureValue(result, cellNames);
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        output.probability = probability->floatValue(0);
        leadingValues(*newHidden, VadState::stateLength, output.hiddenState);
        leadingValues(*newCell, VadState::stateLength, output.cellState);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

const MultiArray* VadManager::featureValue(const DictionaryFeatureProvider& result,
                                           const std::vector<std::string>& matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        if (const MultiArray* exact = result.multiArray(name)) return exact;
    }
    const std::vector<std::string> names = result.featureNames();
    for (const auto& name : matchingSubstrings) {
        const std::string wanted = lowercased(name);
        for (const auto& candidate : names) {
            if (lowercased(candidate).find(wanted) == std::string::npos) continue;
            if (const MultiArray* array = result.multiArray(candidate)) return array;
            break;
        }
    }
    return nullptr;
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    const VadState initial = VadState::initial();
    for (size_t start = 0; start < samples.size(); start += chunkSize) {
        const size_t length = std::min<size_t>(chunkSize, samples.size() - start);
        const VadState& state = results.empty() ? initial : results.back().outputState;
        // Bring the next chunk towards the cache while this one runs through the model, so its copy
        // into the model input does not wait on memory.
        const size_t next = start + chunkSize;
        for (size_t i = next; i < std::min(samples.size(), next + chunkSize); i += 16) __builtin_prefetch(&samples[i]);
        VadResult result = processChunk(samples.subspan(start, length), state);
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& url) {
    const std::vector<float> samples = audioConverter_.resampleAudioFile(url);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::PCMBuffer& buffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) { return processAudioSamples(samples); }

}  // namespace brenvo
