/*
 * Runs a recurrent voice-activity model over audio in chunks of 4096 samples, handing the state
 * that comes out of one chunk to the next. Files and buffers are first resampled to a float
 * vector, then processAudioSamples walks it and calls runChunk for each piece; processChunk does a
 * single piece for callers that keep the state themselves. A model must have been loaded or
 * supplied before a chunk can run. Input arrays come from a pool and are reused for all chunks of
 * one call, while inferenceMutex_ lets one thread at a time fill the inputs and run the model.
 */
#include "BrenvoAudio/VAD/VadManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;

namespace {

using Clock = std::chrono::steady_clock;

double vadSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The names under which the inputs are bound. Setting the audio name again in runChunk replaces
// the array bound by makeModelInputs, so both must use the same constant.
const std::string audioInputName = "audio_input";
const std::string hiddenInputName = "hidden_state";
const std::string cellInputName = "cell_state";

// Writes `values` into the innermost row of a [1, n] float32 array from element `offset` on,
// honouring the array's stride (pooled arrays may pad their rows).
void writeRow(MultiArray& array, std::span<const float> values, int64_t offset) {
    // Another data type is skipped silently, and values that do not fit behind offset are cut off,
    // so the copy cannot run past the row.
    if (array.dataType() != ArrayDataType::float32 || values.empty()) return;
    const int64_t available = std::max<int64_t>(0, array.count() - offset);
    const auto n = std::min<int64_t>(available, static_cast<int64_t>(values.size()));
    if (n <= 0) return;
    float* base = array.data<float>();
    const int64_t stride = array.strides().empty() ? 1 : array.strides().back();
    // With stride 1 the row is one block of memory and can be copied at once; otherwise each
    // logical index is mapped to its own storage position.
    if (stride == 1) {
        std::memcpy(base + array.storageOffset(offset), values.data(), static_cast<size_t>(n) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < n; ++i) base[array.storageOffset(offset + i)] = values[static_cast<size_t>(i)];
}

void clearArray(MultiArray& array) {
    // All-zero bytes are 0.0f, so memset will do, but only where count() elements lie without
    // gaps; a padded array goes through fill.
    if (array.dataType() == ArrayDataType::float32 && array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<size_t>(array.count()) * sizeof(float));
    } else {
        array.fill(0.0);
    }
}

// The first `n` values in logical order as floats, zeros past the array's end.
void leadingValues(const MultiArray& array, int64_t n, std::vector<float>& values) {
    // The result has exactly n values even when the model returns fewer. A state produced here is
    // therefore full length, and runChunk need not clear the state arrays when it is fed back.
    const int64_t available = std::min(n, array.count());
    if (array.dataType() == ArrayDataType::float32 && array.isContiguous()) {
        const float* data = static_cast<const float*>(array.dataPointer());
        values.assign(data, data + available);
        values.resize(static_cast<size_t>(n), 0.0f);
    } else {
        values.assign(static_cast<size_t>(n), 0.0f);
        for (int64_t i = 0; i < available; ++i) values[static_cast<size_t>(i)] = array.floatValue(i);
    }
}

}  // namespace

VadManager::VadManager(VadConfig config, const DownloadProgressHandler& progressHandler, std::stop_token stop)
    : config_(config) {
    loadUnifiedModel(std::nullopt, progressHandler, stop);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const DownloadProgressHandler& progressHandler)
    : config_(config) {
    loadUnifiedModel(modelDirectory, progressHandler);
}

// Takes a ready model, so nothing is downloaded or read from disk.
VadManager::VadManager(VadConfig config, Model vadModel) : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// Leaves vadModel_ unset; while it stays so, running a chunk throws VadError::notInitialized.
VadManager::VadManager(SkipModelLoading, VadConfig config) : config_(config) {}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::applicationSupportDirectory() / "BrenvoAudio";
}

// Looks for the models in the "Models" folder below the given base, or below the default one. It
// reads config_.computeUnits, so the constructors set config_ first. Errors from loadModels pass
// through unchanged; a result that lacks the expected file becomes modelLoadingFailed.
void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  const DownloadProgressHandler& progressHandler, const std::stop_token& stop) {
    const auto start = Clock::now();
    const std::filesystem::path base = baseDirectory.value_or(getDefaultBaseDirectory());
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    auto models = DownloadUtils::loadModels(Repo::vad, names, base / "Models", config_.computeUnits, std::nullopt,
                                            progressHandler, stop);
    auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end()) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
    logger_.info("VAD system initialized in " + platform::formatFixed(vadSecondsSince(start), 2) + "s");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    // Without a state the chunk is treated as the start of a stream. The static is built once and
    // only read, so concurrent callers can share it.
    static const VadState initial = VadState::initial();
    return processChunk(chunk, inputState ? *inputState : initial);
}

VadResult VadManager::processChunk(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    ModelInputs inputs = makeModelInputs();
    VadResult result;
    runChunk(chunk, state, nullptr, inputs, result);
    return result;
}

// Gets the three input arrays and binds them to the provider once, so later chunks only overwrite
// their contents. A failure here surfaces as the same VadError as a failed prediction.
VadManager::ModelInputs VadManager::makeModelInputs() {
    try {
        ModelInputs inputs{
            memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputLength}, ArrayDataType::float32),
            memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, ArrayDataType::float32),
            memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, ArrayDataType::float32),
            {}};
        // The provider's values share the pooled storage, so filling the arrays fills the inputs.
        inputs.provider.set(audioInputName, FeatureValue(inputs.audio));
        inputs.provider.set(hiddenInputName, FeatureValue(inputs.hidden));
        inputs.provider.set(cellInputName, FeatureValue(inputs.cell));
        return inputs;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

// Needs a loaded model and inputs from makeModelInputs. A non-null inPlaceInput must point to
// modelInputLength adjacent floats, the context followed by the chunk, and state.context is then
// not read. The chunk itself is still needed for the next context. state must not belong to
// result, which is overwritten.
void VadManager::runChunk(std::span<const float> chunk, const VadState& state, const float* inPlaceInput,
                          ModelInputs& inputs, VadResult& result) {
    const auto start = Clock::now();
    // The chunk is cut to 4096 samples or extended by repeating its last sample (0 when empty).
    const std::span<const float> samples = chunk.first(std::min<size_t>(chunk.size(), chunkSize));
    const bool full = samples.size() == static_cast<size_t>(chunkSize);
    // Read only for a short chunk: a full chunk's audio is not touched before the model reads it.
    const float last = full || samples.empty() ? 0.0f : samples.back();
    {
        std::lock_guard lock(inferenceMutex_);
        try {
            if (inPlaceInput != nullptr) {
                // The model only reads its inputs; the view lives no longer than this call.
                inputs.provider.set(audioInputName,
                                    FeatureValue(MultiArray::borrowing(const_cast<float*>(inPlaceInput),
                                                                       {1, modelInputLength}, ArrayDataType::float32)));
                inputs.audioInPlace = true;
            } else {
                // An earlier chunk may have left the provider bound to the caller's audio. The own
                // array has to be bound again, or the values written below would never reach the
                // model.
                if (inputs.audioInPlace) {
                    inputs.provider.set(audioInputName, FeatureValue(inputs.audio));
                    inputs.audioInPlace = false;
                }
                // Every position not supplied is zero; positions about to be written are not cleared first.
                MultiArray& audio = inputs.audio;
                const std::span<const float> context =
                    std::span<const float>(state.context)
                        .first(std::min<size_t>(state.context.size(), VadState::contextLength));
                // A full context plus the padded chunk covers the whole array, so clearing is
                // needed only when the context is short; the arrays still hold the previous
                // chunk's values.
                if (context.size() < VadState::contextLength) clearArray(audio);
                writeRow(audio, context, 0);
                writeRow(audio, samples, VadState::contextLength);
                // For a last chunk of 1808 samples, 2288 copies of its final sample are written
                // from position 64 + 1808 = 1872 on.
                if (!full) {
                    const std::vector<float> padding(static_cast<size_t>(chunkSize) - samples.size(), last);
                    writeRow(audio, padding, VadState::contextLength + static_cast<int64_t>(samples.size()));
                }
            }
            // A shorter state fills the front of its array and the rest must read as zero, not as
            // values left from the chunk before.
            if (state.hiddenState.size() < VadState::stateLength) clearArray(inputs.hidden);
            if (state.cellState.size() < VadState::stateLength) clearArray(inputs.cell);
            writeRow(inputs.hidden, state.hiddenState, 0);
            writeRow(inputs.cell, state.cellState, 0);

            const DictionaryFeatureProvider output = vadModel_->prediction(inputs.provider);

            static const std::vector<std::string> probabilityNames{"vad_output"};
            static const std::vector<std::string> hiddenNames{"new_hidden_state"};
            static const std::vector<std::string> cellNames{"new_cell_state"};
            const MultiArray* probability = featureValue(output, probabilityNames);
            if (!probability || probability->count() < 1) {
                logger_.error("No vad output found");
                throw VadError::modelProcessingFailed("No VAD output");
            }
            const MultiArray* newHidden = featureValue(output, hiddenNames);
            if (!newHidden) {
                logger_.error("No new hidden state output found");
                throw VadError::modelProcessingFailed("No new hidden state output");
            }
            const MultiArray* newCell = featureValue(output, cellNames);
            if (!newCell) {
                logger_.error("No new cell state output found");
                throw VadError::modelProcessingFailed("No new cell state output");
            }
            // All three outputs have been found by now, so a missing one leaves result untouched.
            result.probability = probability->floatValue(0);
            leadingValues(*newHidden, VadState::stateLength, result.outputState.hiddenState);
            leadingValues(*newCell, VadState::stateLength, result.outputState.cellState);
        } catch (const std::exception& error) {
            logger_.error(std::string("Model processing failed: ") + error.what());
            throw VadError::modelProcessingFailed(error.what());
        }
    }
    result.isVoiceActive = result.probability >= config_.defaultThreshold;
    // The next context: the last 64 samples of the prepared chunk.
    constexpr size_t contextStart = static_cast<size_t>(chunkSize - VadState::contextLength);
    auto& context = result.outputState.context;
    if (full) {
        context.assign(samples.begin() + contextStart, samples.end());
    } else {
        // Rebuilds the end of the padded chunk without storing it. With 4050 samples, the 18 from
        // index 4032 on are copied and the other 46 places keep the repeated last sample; with
        // 4032 or fewer, all 64 do.
        context.assign(static_cast<size_t>(VadState::contextLength), last);
        if (samples.size() > contextStart) std::copy(samples.begin() + contextStart, samples.end(), context.begin());
    }
    // Counted from before the lock, so time spent waiting for another thread's inference is
    // included.
    result.processingTime = vadSecondsSince(start);
}

// An exact name wins; failing that, the first output whose name contains the wanted text, ignoring
// case, is tried. If that one holds no array, the search moves on to the next wanted name. Null
// means nothing matched.
const MultiArray* VadManager::featureValue(const DictionaryFeatureProvider& result,
                                           const std::vector<std::string>& matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        if (const MultiArray* exact = result.multiArray(name)) return exact;
    }
    const std::vector<std::string> names = result.featureNames();
    for (const auto& name : matchingSubstrings) {
        const std::string wanted = platform::ascii::lowercased(name);
        for (const auto& candidate : names) {
            if (platform::ascii::lowercased(candidate).find(wanted) == std::string::npos) continue;
            if (const MultiArray* array = result.multiArray(candidate)) return array;
            break;
        }
    }
    return nullptr;
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    // Tested before the model, so empty audio gives no results even when none is loaded.
    if (samples.empty()) return results;
    if (!vadModel_) throw VadError::notInitialized();
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    ModelInputs inputs = makeModelInputs();
    const VadState initial = VadState::initial();
    // With 10000 samples the first chunk is copied together with the initial context, the second
    // is read in place from sample 4032, and the last 1808 samples are copied and padded. The
    // first can't be read in place because no samples lie before it.
    for (size_t start = 0; start < samples.size(); start += chunkSize) {
        const size_t length = std::min<size_t>(chunkSize, samples.size() - start);
        const VadState& state = results.empty() ? initial : results.back().outputState;
        // After a full chunk the carried context is the 64 samples just before this one, so a full
        // chunk is already laid out as the model wants it and is read where it lies.
        const float* inPlace = start > 0 && length == static_cast<size_t>(chunkSize)
                                   ? samples.data() + (start - VadState::contextLength)
                                   : nullptr;
        // Filled where it is kept; the reserve above means the previous result (the state) stays put.
        VadResult& result = results.emplace_back();
        runChunk(samples.subspan(start, length), state, inPlace, inputs, result);
    }
    return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& url) {
    // The vector must outlive the call below, since full chunks after the first are read straight
    // from it.
    const std::vector<float> samples = audioConverter_.resampleAudioFile(url);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::PCMBuffer& buffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    return processAudioSamples(samples);
}

}  // namespace brenvo
