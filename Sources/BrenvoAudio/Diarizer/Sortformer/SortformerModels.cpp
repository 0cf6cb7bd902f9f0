/*
 * Turns a local model package or a downloaded bundle into a ready model, and runs it on input
 * arrays that are allocated once and refilled for each prediction. Both loading paths end in the
 * constructor, which sizes the arrays from the configuration, so a later run has to fit the shapes
 * chosen there. A run checks the lengths, overwrites all six arrays, predicts, and then copies or
 * converts the outputs into vectors the caller owns. Errors leave as exceptions, and no partial
 * result is returned.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerModels.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerFormatting.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::ComputeUnits;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using Clock = std::chrono::steady_clock;

namespace {

// Built on the first call and reused afterwards; the language makes this first construction happen
// once even when several threads arrive together.
const AppLogger& sortformerModelsLogger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

// The steady clock does not jump when the system time is set, so an elapsed time cannot come out
// negative.
double sortformerModelsSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Copies what fits from the start and clears the rest, so nothing of an earlier run remains.
void fill(const MultiArray& array, std::span<const float> source) {
    float* target = array.data<float>();
    const auto count = static_cast<std::size_t>(array.count());
    // A source longer than the array is cut without an error. With room for 10 floats and a source
    // of 6, six are copied and the last four become 0.
    const std::size_t copied = std::min(count, source.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (copied > 0) std::memcpy(target, source.data(), copied * sizeof(float));
    std::fill(target + copied, target + count, 0.0f);
}

// The model takes its lengths as int32, so a plain cast could wrap: 4294967301 would arrive as 5.
// Negative and too large values throw instead, with `name` telling which length was refused.
int32_t checkedLength(int64_t length, const char* name) {
    if (length < 0 || length > std::numeric_limits<int32_t>::max())
        throw SortformerError::inferenceFailed(std::string(name) + " out of range: " + std::to_string(length));
    return static_cast<int32_t>(length);
}

// A missing array and an element type other than the two float types both give none, which lets
// the caller report them as one kind of failure.
std::optional<std::vector<float>> floatValues(const MultiArray* array) {
    if (array == nullptr) return std::nullopt;
    if (array->dataType() == ArrayDataType::float32 || array->dataType() == ArrayDataType::float16)
        return array->toFloatVector();  // half precision is widened on the way out
    return std::nullopt;
}

}  // namespace

// The shapes are fixed here for the life of the value. Each data array has a leading batch
// dimension of 1, and its valid frame count travels in a separate one-element array, because the
// data array itself keeps its full size however few frames are filled.
SortformerModels::SortformerModels(const SortformerConfig& config, Model main, double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    constexpr int64_t d = SortformerConfig::preEncoderDims;
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures},
                                                       ArrayDataType::float32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, config.fifoLen, d}, ArrayDataType::float32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, d}, ArrayDataType::float32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, ArrayDataType::int32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, ArrayDataType::int32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, ArrayDataType::int32);
}

// The reported time starts before compilation and ends after the clean-up, so it covers more than
// the load itself.
SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        const std::optional<ModelConfiguration>&) {
    sortformerModelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = Clock::now();
    sortformerModelsLogger().info("Compiling main model...");
    const std::filesystem::path compiled = Model::compileModel(mainModelPath);
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::all;
    // Optional so that the model can be assigned inside the try block and still be there after it.
    std::optional<Model> model;
    try {
        model = Model::load(compiled, configuration);
    } catch (...) {
        // The error_code overload keeps a failed clean-up from throwing, so the caller gets the
        // load error and not a file system one.
        std::error_code ignored;
        std::filesystem::remove_all(compiled.parent_path(), ignored);
        throw;
    }
    // The module is in memory now; the compiler's temporary output is not needed any more.
    std::error_code ignored;
    // Removes the directory around the compiled model, not just the model, so nothing else may be
    // kept there.
    std::filesystem::remove_all(compiled.parent_path(), ignored);
    sortformerModelsLogger().info("Loaded main Sortformer model");
    const double elapsed = sortformerModelsSecondsSince(start);
    sortformerModelsLogger().info("Models loaded in " + sortformer::fixedDecimals(elapsed, 2) + "s");
    return {config, std::move(*model), elapsed};
}

// `load` sets up its own configuration and does not call this, so a change here does not affect
// it.
ModelConfiguration SortformerModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = platform::environmentHas("CI") ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::all;
    return configuration;
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       ComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progressHandler) {
    sortformerModelsLogger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    // The argument of value_or is evaluated in any case, so the support directory is looked up
    // even when a cache directory is given.
    const std::filesystem::path directory =
        cacheDirectory.value_or(platform::applicationSupportDirectory() / "BrenvoAudio" / "Models");
    const std::optional<std::string> bundle = ModelNames::Sortformer::bundle(config);
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    sortformerModelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    auto models =
        DownloadUtils::loadModels(Repo::sortformer, {*bundle}, directory, computeUnits, *bundle, progressHandler);
    // Loaded models are keyed by bundle name, so the name requested above is also the one to look
    // up.
    auto found = models.find(*bundle);
    if (found == models.end())
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = sortformerModelsSecondsSince(start);
    sortformerModelsLogger().info("Sortformer models loaded from HuggingFace in " +
                                  sortformer::fixedDecimals(elapsed, 2) + "s");
    // This duration covers the download step as well as loading, although the constructor stores
    // it as `compilationDuration`.
    return {config, found->second, elapsed};
}

// The configuration parameter is unnamed and has no effect: array sizes come from the one given to
// the constructor.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 int64_t spkcacheLength, std::span<const float> fifo,
                                                                 int64_t fifoLength, const SortformerConfig&) const {
    // All three lengths are checked before the first write, so a refused length leaves the arrays
    // as the previous run set them.
    const int32_t chunkFrames = checkedLength(chunkLength, "chunk length");
    const int32_t fifoFrames = checkedLength(fifoLength, "FIFO length");
    const int32_t cacheFrames = checkedLength(spkcacheLength, "speaker cache length");
    // The arrays are shared by copies of this value and only written here, under the caller's
    // serialisation.
    fill(chunkArray_, chunk);
    fill(fifoArray_, fifo);
    fill(spkcacheArray_, spkcache);
    chunkLengthArray_.data<int32_t>()[0] = chunkFrames;
    fifoLengthArray_.data<int32_t>()[0] = fifoFrames;
    spkcacheLengthArray_.data<int32_t>()[0] = cacheFrames;

    // These names tie each array to a model input and must match the model's own input names
    // exactly.
    const ZeroCopyDiarizerFeatureProvider input({{"chunk", FeatureValue(chunkArray_)},
                                                 {"chunk_lengths", FeatureValue(chunkLengthArray_)},
                                                 {"spkcache", FeatureValue(spkcacheArray_)},
                                                 {"spkcache_lengths", FeatureValue(spkcacheLengthArray_)},
                                                 {"fifo", FeatureValue(fifoArray_)},
                                                 {"fifo_lengths", FeatureValue(fifoLengthArray_)}});
    const auto output = mainModel.prediction(input);

    MainModelOutput result;
    auto predictions = floatValues(output.multiArray("speaker_preds"));
    const MultiArray* lengths = output.multiArray("chunk_pre_encoder_lengths_out");
    // The lengths may be int32 or a float type, since only the first element is read and converted
    // below. An empty array is refused here because it has no such element.
    if (!predictions || lengths == nullptr || lengths->count() == 0 ||
        (lengths->dataType() != ArrayDataType::int32 && lengths->dataType() != ArrayDataType::float32 &&
         lengths->dataType() != ArrayDataType::float16 && lengths->dataType() != ArrayDataType::float64))
        throw SortformerError::inferenceFailed("Missing model outputs");
    result.predictions = std::move(*predictions);
    result.chunkLength = static_cast<int64_t>(lengths->value(0));
    // Checked apart from the other outputs so that the error names the one that is missing or has
    // an unsupported type.
    auto embeddings = floatValues(output.multiArray("chunk_pre_encoder_embs_out"));
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = std::move(*embeddings);
    return result;
}

}  // namespace brenvo
