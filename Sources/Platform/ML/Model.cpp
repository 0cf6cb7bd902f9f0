// The only translation unit of the runtime that includes torch.
#include "Platform/ML/Model.h"

#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

#include <torch/script.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Log/UnifiedLog.h"
#include "Platform/ML/BoundedJSON.h"
#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/PredictionTally.h"
#include "Platform/ML/ShapeText.h"
#include "Platform/ML/TorchBridge.h"

namespace fs = std::filesystem;

namespace platform::ml {

// What a loaded model keeps. load() fills it before the Model is constructed; after that
// makeState(), the accessors and run() read it, and run() also executes the module.
struct Model::Impl {
    fs::path path;
    std::string name;  // folder name, for messages
    ModelDescription description;
    ModelConfiguration configuration;
    // Mutable because forward() is a non-const member, while run() reaches the module through a
    // const Impl.
    mutable torch::jit::Module module;
};

namespace {

using detail::arrayType;
using detail::scalarType;
using detail::tensorOver;

constexpr const char* kLogSubsystem = "com.kavel.ml";
constexpr const char* kLogCategory = "MLModel";

// Declared noreturn because callers carry on as if the check had passed: inputTensor(), for one,
// dereferences its value pointer right after the null test that ends here.
[[noreturn]] void fail(ModelError::Case errorCase, const std::string& message) {
    throw ModelError(errorCase, message);
}

// Adds the prefix itself, so callers pass the bare reason. loadModule() reports through fail()
// instead and is handed the same prefix by compileModel().
[[noreturn]] void compileFail(const std::string& message) {
    throw ModelError(ModelError::Case::compilationFailed, "Model compilation failed: " + message);
}

std::string firstLine(const std::string& text) {
    auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

/// The line that says what went wrong: libtorch puts a TorchScript traceback before the
/// interpreter's own error, and a C++ backtrace after other errors.
std::string torchMessage(const std::exception& e) {
    std::string text = e.what();
    if (auto* c10 = dynamic_cast<const c10::Error*>(&e)) text = c10->what_without_backtrace();
    if (text.rfind("The following operation failed in the TorchScript interpreter.", 0) == 0) {
        // Trailing blanks and newlines are skipped first, so that the search for the previous
        // newline finds the start of the last line with text. A traceback ending in
        // "\nRuntimeError: bad size\n" gives "RuntimeError: bad size".
        std::size_t end = text.find_last_not_of(" \n");
        if (end != std::string::npos) {
            std::size_t start = text.find_last_of('\n', end);
            return text.substr(start == std::string::npos ? 0 : start + 1,
                               end + 1 - (start == std::string::npos ? 0 : start + 1));
        }
    }
    return firstLine(text);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that does not open leaves the stream failed and throws; both callers turn that into a
    // ModelError. An empty file is no error here and gives an empty string.
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + file.string());
    return text.str();
}

/// Loads the module and checks that its forward takes the declared inputs and states.
torch::jit::Module loadModule(const fs::path& file, const ModelDescription& description, ModelError::Case errorCase,
                              const std::string& prefix) {
    // Serves both load() and compileModel(), which differ in the error case and the message
    // prefix. Anything libtorch throws while reading the file becomes a ModelError carrying those
    // two.
    torch::jit::Module module;
    try {
        module = torch::jit::load(file.string());
    } catch (const std::exception& e) {
        fail(errorCase, prefix + "cannot load " + file.string() + ": " + torchMessage(e));
    }
    auto forward = module.find_method("forward");
    if (!forward) fail(errorCase, prefix + file.string() + " has no forward method");
    // The schema counts self as the first argument: forward(self, audio, cache) has 3, so the
    // description must declare 2 inputs and states together. run() passes arguments by position,
    // so a different count could not be called.
    const std::size_t arguments = forward->function().getSchema().arguments().size() - 1;  // without self
    const std::size_t declared = description.inputs.size() + description.states.size();
    if (arguments != declared) {
        fail(errorCase, prefix + "forward of " + file.string() + " takes " + std::to_string(arguments) +
                            " arguments, the description declares " + std::to_string(description.inputs.size()) +
                            " inputs and " + std::to_string(description.states.size()) + " states");
    }
    // Evaluation mode switches off training behaviour such as dropout and the updating of
    // batch-norm statistics.
    module.eval();
    return module;
}

// Builds the tensor for one declared input. The feature type must match exactly, so an int64 given
// for a double input is refused; it is the element type of an array that is converted where it
// differs.
at::Tensor inputTensor(const FeatureDescription& d, const FeatureProvider& provider, const std::string& modelName) {
    // A dictionary provider is read in place; other providers hand out copies.
    std::optional<FeatureValue> copied;
    // Points into the provider's dictionary or into `copied`, which is declared at function level
    // so that the pointer stays valid after the branch that fills it.
    const FeatureValue* value = nullptr;
    if (auto* dictionary = dynamic_cast<const DictionaryFeatureProvider*>(&provider)) {
        auto it = dictionary->dictionary().find(d.name);
        if (it != dictionary->dictionary().end()) value = &it->second;
    } else {
        copied = provider.featureValue(d.name);
        if (copied) value = &*copied;
    }
    const auto where = [&] { return " (model " + modelName + ")"; };
    if (value == nullptr || value->type() == FeatureType::invalid) {
        fail(ModelError::Case::invalidInput, "Invalid model input: missing input feature '" + d.name + "'" + where());
    }
    if (value->type() != d.type) {
        fail(ModelError::Case::invalidInput, "Invalid model input: input feature '" + d.name + "' is a " +
                                                 std::string(name(value->type())) + ", the model expects a " +
                                                 std::string(name(d.type)) + where());
    }
    switch (d.type) {
        case FeatureType::int64:
            return torch::scalar_tensor(value->int64Value(), torch::kLong);
        case FeatureType::double_:
            return torch::scalar_tensor(value->doubleValue(), torch::kDouble);
        case FeatureType::multiArray:
            break;
        // A string passed for an input declared as a string gets through the type check above and
        // is rejected here.
        default:
            fail(ModelError::Case::invalidInput,
                 "Invalid model input: input feature '" + d.name + "' has a type the runtime cannot pass" + where());
    }
    const MultiArray& array = *value->multiArrayValue();
    // An empty declared shape accepts every shape, and a negative dimension accepts every size in
    // its place: a declared [1, -1, 80] takes [1, 300, 80] but neither [1, 80] nor [1, 300, 64].
    if (!d.shape.empty()) {
        bool matches = array.shape().size() == d.shape.size();
        for (std::size_t i = 0; matches && i < d.shape.size(); ++i) {
            matches = d.shape[i] < 0 || d.shape[i] == array.shape()[i];
        }
        if (!matches) {
            fail(ModelError::Case::invalidInput, "Invalid model input: input feature '" + d.name + "' has shape " +
                                                     detail::shapeText(array.shape()) + ", the model expects " +
                                                     detail::shapeText(d.shape) + where());
        }
    }
    at::Tensor tensor = tensorOver(array);
    // With equal element types the module works on the caller's memory without a copy. A float32
    // array given for a float16 input becomes a new, converted tensor.
    if (array.dataType() != d.dataType) tensor = tensor.to(scalarType(d.dataType));
    return tensor;
}

/// Wraps a tensor that nothing else refers to; copies anything shared (inputs, module buffers).
MultiArray outputArray(at::Tensor tensor, ArrayDataType type) {
    const auto target = scalarType(type);
    if (tensor.scalar_type() != target) tensor = tensor.to(target);
    // Both counts matter: the first finds other handles to this tensor, the second finds views
    // that share its memory. The tensor must therefore be moved in, since a handle left with the
    // caller would raise the count to 2 and force the copy. A module that returns one of its
    // inputs also lands there, because run() still holds that input in its arguments.
    const bool exclusive = tensor.use_count() == 1 && tensor.storage().use_count() == 1;
    const bool aligned = reinterpret_cast<std::uintptr_t>(tensor.data_ptr()) % 64 == 0;
    if (!(exclusive && aligned && tensor.is_contiguous() && tensor.numel() > 0)) {
        MultiArray copy = MultiArray::aligned(tensor.sizes().vec(), type, {}, false);
        // An output without elements comes this way too; it gets an array of the right shape and
        // nothing is copied.
        if (copy.count() > 0) tensorOver(copy).copy_(tensor);
        return copy;
    }
    // The address and the shape are read before the tensor moves into the callback below, which
    // leaves this handle empty. The handle inside the callback then keeps the memory alive for the
    // array that borrows it, until the callback resets it.
    void* data = tensor.data_ptr();
    std::vector<int64_t> shape = tensor.sizes().vec();
    return MultiArray::borrowing(data, shape, type, MultiArray::contiguousStrides(shape),
                                 [keep = std::move(tensor)](void*) mutable { keep = at::Tensor(); });
}

// Copies the elements into the destination's own memory, converting the element type where it
// differs. Callers compare shapes first, because copy_() broadcasts: a [1, 80] source would
// silently fill a [4, 80] destination with repeated rows.
void writeInto(const MultiArray& destination, const at::Tensor& source) {
    if (destination.count() == 0) return;
    at::Tensor target = tensorOver(destination);
    // The address alone does not prove that there is nothing to do: a transposed view starts at
    // the same address but has other strides, so its elements stand in another order.
    if (target.data_ptr() == source.data_ptr() && target.strides() == source.strides() &&
        target.scalar_type() == source.scalar_type()) {
        return;  // updated in place
    }
    target.copy_(source);
}

// Predictions make and drop tensors of a few megabytes each time (a streaming encoder's caches are
// 2.7 MB per chunk). glibc gives freed memory back to the kernel once the top of the heap holds
// twice the largest block it has seen, and the next prediction then faults it in again page by
// page: on the end-of-utterance recogniser that took nine tenths of its time. Fixed at the limits
// its adaptive thresholds can reach (blocks up to 32 MB from the heap, 64 MB kept for reuse), the
// memory is reused instead.
void keepFreedTensorMemoryForReuse() {
#ifdef __GLIBC__
    static std::once_flag once;
    // mallopt() acts on the whole process, so one call at the first load is enough, also when
    // several threads load models at once. Setting either limit also ends glibc's own adjusting of
    // them.
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    });
#endif
}

}  // namespace

// Checks the folder and its two files, reads the description, then loads the module, in that order
// because the module is checked against the description. The Model is constructed last, so a
// failure at an earlier step leaves no half-loaded one behind.
Model Model::load(const fs::path& compiledModelPath, const ModelConfiguration& configuration) {
    const std::string prefix = "Model load failed: ";
    // Passing an error_code keeps the filesystem queries from throwing: a path that cannot be
    // examined counts as missing and ends in a ModelError like the others.
    std::error_code ec;
    if (!fs::exists(compiledModelPath, ec))
        fail(ModelError::Case::loadFailed, prefix + "no model at " + compiledModelPath.string());
    if (!fs::is_directory(compiledModelPath, ec)) {
        fail(ModelError::Case::loadFailed, prefix + compiledModelPath.string() + " is not a compiled model folder");
    }
    // These two file names are the ones compileModel() writes; a change to either has to be made
    // in both methods.
    const fs::path descriptionFile = compiledModelPath / "coremldata.bin";
    const fs::path moduleFile = compiledModelPath / "model.pt";
    if (!fs::is_regular_file(descriptionFile, ec)) {
        fail(ModelError::Case::loadFailed, prefix + "missing coremldata.bin in " + compiledModelPath.string());
    }
    if (!fs::is_regular_file(moduleFile, ec)) {
        fail(ModelError::Case::loadFailed, prefix + "missing model.pt in " + compiledModelPath.string());
    }
    // The thread count and the heap limits are put in place before the module's tensors are
    // allocated.
    detail::followEngineThreadCount();
    keepFreedTensorMemoryForReuse();
    auto impl = std::make_shared<Impl>();
    impl->path = compiledModelPath;
    impl->name = compiledModelPath.filename().string();
    impl->configuration = configuration;
    try {
        impl->description = ModelDescription::fromJSONText(readText(descriptionFile));
    } catch (const std::exception& e) {
        fail(ModelError::Case::loadFailed, prefix + descriptionFile.string() + ": " + e.what());
    }
    impl->module = loadModule(moduleFile, impl->description, ModelError::Case::loadFailed, prefix);
    // Tested first so that the message is not put together when info logging is off.
    if (UnifiedLog::isEnabled(LogType::info)) {
        UnifiedLog::emit(kLogSubsystem, kLogCategory, LogType::info,
                         "Loaded " + compiledModelPath.filename().string() +
                             " with computeUnits: " + std::string(name(configuration.computeUnits)));
    }
    return Model(std::move(impl));
}

// Compiling here means checking and repacking: the manifest is validated, the module is loaded
// once as a trial, and both go into a new folder in the layout load() reads. The module file
// itself is copied unchanged. On success the folder stays on disk, and moving or deleting it is up
// to the caller.
fs::path Model::compileModel(const fs::path& packagePath) {
    const std::string prefix = "Model compilation failed: ";
    std::error_code ec;
    if (!fs::is_directory(packagePath, ec)) compileFail("no model package at " + packagePath.string());
    const fs::path manifestFile = packagePath / "Manifest.json";
    if (!fs::is_regular_file(manifestFile, ec)) compileFail("missing Manifest.json in " + packagePath.string());
    std::string text;
    try {
        text = readText(manifestFile);
    } catch (const std::exception& e) {
        compileFail(e.what());
    }
    // Done on the raw text, before a tree is built from it, because the dump() further down
    // recurses once per level and very deep nesting could exhaust the stack.
    if (!withinJSONDepth(text)) {
        compileFail(manifestFile.string() + " nests deeper than " + std::to_string(maxJSONDepth) + " levels");
    }
    // The false turns off parse exceptions; malformed text gives a discarded value, which the next
    // check reports along with a top level that is not an object.
    const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) compileFail(manifestFile.string() + " is not a JSON object");
    // Every field is type-checked here: a wrong type is this model's error, not the JSON library's.
    const auto format = manifest.find("format");
    const auto version = manifest.find("version");
    // The tests run left to right, so neither iterator is read before it has been compared with
    // end().
    if (format == manifest.end() || !format->is_string() || format->get<std::string>() != "kavel-mlpackage" ||
        version == manifest.end() || detail::signedInteger(*version) != 1) {
        compileFail(manifestFile.string() + " is not a version 1 kavel-mlpackage manifest");
    }
    if (!manifest.contains("module") || !manifest.at("module").is_string()) {
        compileFail(manifestFile.string() + " names no module");
    }
    // The manifest comes with downloaded files: its module path must stay inside the package.
    auto moduleFile = confinedPath(packagePath, manifest.at("module").get<std::string>());
    if (!moduleFile) compileFail(manifestFile.string() + " names a module outside the package");
    if (!fs::is_regular_file(*moduleFile, ec)) compileFail("missing module " + moduleFile->string());
    if (!manifest.contains("description") || !manifest.at("description").is_object()) {
        compileFail(manifestFile.string() + " has no description");
    }
    ModelDescription description;
    try {
        // The description is turned back into text so that the same reader handles it here and in
        // load().
        description = ModelDescription::fromJSONText(manifest.at("description").dump());
    } catch (const std::exception& e) {
        compileFail(manifestFile.string() + ": " + e.what());
    }
    // The loaded module is dropped. The call is there to prove that the file loads and that its
    // argument count fits the description before anything is written to disk.
    loadModule(*moduleFile, description, ModelError::Case::compilationFailed, prefix);

    // Declared outside the try block so that the handler can remove a partly written result; it is
    // still empty if the temporary directory could not be obtained.
    fs::path folder;
    try {
        folder = privateTemporarySubdirectory("CompiledModels") / makeUUID();
        // mkdir() gives the folder owner-only access from the start and fails when the name is
        // already taken, where fs::create_directory would accept an existing directory without an
        // error. The new UUID gives two compilations of the same package separate folders.
        if (::mkdir(folder.c_str(), 0700) != 0)
            throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
        std::string stem = packagePath.filename().string();
        // A path with a trailing slash has an empty filename, so the name comes from its parent:
        // "Encoder.mlpackage/" gives "Encoder.mlpackage", and the result is called
        // "Encoder.mlmodelc".
        if (stem.empty()) stem = packagePath.parent_path().filename().string();
        const fs::path compiled = folder / (fs::path(stem).stem().string() + ".mlmodelc");
        fs::create_directory(compiled);
        {
            std::ofstream out(compiled / "coremldata.bin", std::ios::binary | std::ios::trunc);
            out << description.jsonText();
            // Closed before the test because buffered text may reach the disk only now, so an
            // error such as a full disk can first show here.
            out.close();
            if (!out) throw std::runtime_error("cannot write " + (compiled / "coremldata.bin").string());
        }
        fs::copy_file(*moduleFile, compiled / "model.pt", fs::copy_options::overwrite_existing);
        return compiled;
    } catch (const std::exception& e) {
        // Passing ec keeps a failed clean-up from throwing and hiding the error that led here.
        if (!folder.empty()) fs::remove_all(folder, ec);
        compileFail(e.what());
    }
}

const ModelDescription& Model::modelDescription() const {
    return impl_->description;
}
const ModelConfiguration& Model::configuration() const {
    return impl_->configuration;
}
const fs::path& Model::path() const {
    return impl_->path;
}

// Creates the arrays in the order of the description, which run() relies on: it compares states by
// index and passes them to forward() by position. Each call makes new arrays, so separate streams
// can each have a state of their own.
State Model::makeState() const {
    std::vector<std::pair<std::string, MultiArray>> arrays;
    for (const auto& d : impl_->description.states) arrays.emplace_back(d.name, MultiArray(d.shape, d.dataType));
    return State(std::move(arrays));
}

namespace {

double threadCPUSeconds() {
    // This clock counts the calling thread alone; work done by other threads of libtorch's pool
    // shows in the wall time but not here. A reading of 1 s and 500,000,000 ns gives 1.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Adds one prediction, failed or not, to a running tally when it ends.
class TalliedPrediction {
public:
    explicit TalliedPrediction(const std::string& model)
        : model_(model), wallStart_(std::chrono::steady_clock::now()), cpuStart_(threadCPUSeconds()) {}
    // The thread-time reads lie inside the wall interval, so what the tally itself costs around a
    // prediction (a system call each) is not counted against the caller's own work.
    ~TalliedPrediction() {
        const double cpu = threadCPUSeconds() - cpuStart_;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
        PredictionTally::add(model_, wall, cpu);
    }
    TalliedPrediction(const TalliedPrediction&) = delete;
    TalliedPrediction& operator=(const TalliedPrediction&) = delete;

private:
    // Held by reference, so the name must outlive this object. Both callers pass the name inside
    // impl_, which lasts for the whole prediction.
    const std::string& model_;
    // Must stay declared before cpuStart_: members are initialised in declaration order, and
    // swapping the two would put the first thread-time read outside the wall interval.
    std::chrono::steady_clock::time_point wallStart_;
    double cpuStart_;
};

}  // namespace

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input, const PredictionOptions& options) const {
    // Without a running tally the prediction goes straight to run() and no clock is read.
    if (!PredictionTally::running()) return run(input, nullptr, options);
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // run() starts.
    TalliedPrediction tallied(impl_->name);
    return run(input, nullptr, options);
}

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input, State& state,
                                            const PredictionOptions& options) const {
    if (!PredictionTally::running()) return run(input, &state, options);
    TalliedPrediction tallied(impl_->name);
    return run(input, &state, options);
}

// Does the work of both prediction() overloads. It checks the state, builds the arguments, calls
// forward(), makes sure the declared outputs came back, and then sends each returned tensor to a
// state, to a caller's backing array or to a new array. A missing output is found before results
// are copied into states or backings.
DictionaryFeatureProvider Model::run(const FeatureProvider& input, State* state,
                                     const PredictionOptions& options) const {
    // Repeated for every prediction because the engine's count may have changed since the last
    // one, or the thread may have entered or left a ThreadShare.
    detail::followEngineThreadCount();
    const Impl& impl = *impl_;
    const ModelDescription& description = impl.description;
    const std::string& modelName = impl.name;
    if (!description.states.empty() && state == nullptr) {
        fail(ModelError::Case::invalidInput,
             "Invalid model input: " + modelName + " is stateful; predict with a state from makeState()");
    }
    if (state != nullptr) {
        // Names and shapes are compared position by position. A state from another instance with
        // the same declared states passes as well, and a model without states accepts just an
        // empty one.
        bool matches = state->arrays_.size() == description.states.size();
        for (std::size_t i = 0; matches && i < description.states.size(); ++i) {
            const auto& [stateName, array] = state->arrays_[i];
            matches = stateName == description.states[i].name && array.shape() == description.states[i].shape;
        }
        if (!matches)
            fail(ModelError::Case::invalidInput, "Invalid model input: the state was not made by " + modelName);
    }

    // Switches off autograd bookkeeping. It stays in force until the method returns, so it also
    // covers the copies into states and backings after forward().
    c10::InferenceMode guard;
    std::vector<c10::IValue> arguments;
    arguments.reserve(description.inputs.size() + description.states.size());
    for (const auto& d : description.inputs) arguments.emplace_back(inputTensor(d, input, modelName));
    if (state != nullptr) {
        // States follow the inputs, matching the total that loadModule() checked. They are passed
        // as views of the state's own memory, so the module can update them in place, and a state
        // may already have changed when forward() throws.
        for (const auto& [stateName, array] : state->arrays_) arguments.emplace_back(tensorOver(array));
    }

    // Lives outside the try block on purpose: the result and its dictionary are destroyed at the
    // end of that block, which leaves these handles as the sole owners of newly made outputs.
    // outputArray() can then take the memory over without copying.
    std::vector<std::pair<std::string, at::Tensor>> tensors;
    try {
        c10::IValue result = impl.module.forward(arguments);
        if (!result.isGenericDict())
            fail(ModelError::Case::predictionFailed,
                 "Prediction failed: " + modelName + " did not return a dictionary of tensors");
        auto dict = result.toGenericDict();
        tensors.reserve(dict.size());
        for (const auto& entry : dict) {
            if (!entry.key().isString() || !entry.value().isTensor()) {
                fail(ModelError::Case::predictionFailed,
                     "Prediction failed: " + modelName + " did not return a dictionary of tensors");
            }
            tensors.emplace_back(entry.key().toStringRef(), entry.value().toTensor());
        }
    } catch (const ModelError&) {
        // Errors raised inside the block already have their case and message, so they pass
        // unchanged instead of reaching the general handler.
        throw;
    } catch (const std::exception& e) {
        fail(ModelError::Case::predictionFailed, "Prediction failed: " + modelName + ": " + torchMessage(e));
    }

    // A declared output that is missing is an error, but an extra tensor is not and is returned
    // too. States are not looked for here, since a module that updates them in place need not
    // return them.
    for (const auto& d : description.outputs) {
        bool found = false;
        for (const auto& [outputName, tensor] : tensors) found = found || outputName == d.name;
        if (!found)
            fail(ModelError::Case::predictionFailed,
                 "Prediction failed: " + modelName + " returned no output '" + d.name + "'");
    }

    DictionaryFeatureProvider outputs;
    try {
        for (auto& [outputName, tensor] : tensors) {
            if (state != nullptr) {
                auto it = std::find_if(state->arrays_.begin(), state->arrays_.end(),
                                       [&](const auto& entry) { return entry.first == outputName; });
                // A state's name takes precedence: the tensor updates the state and is left out of
                // the returned outputs, even if the description also lists that name as an output.
                if (it != state->arrays_.end()) {
                    if (tensor.sizes().vec() != it->second.shape()) {
                        fail(ModelError::Case::predictionFailed,
                             "Prediction failed: " + modelName + " returned state '" + outputName + "' with shape " +
                                 detail::shapeText(tensor.sizes().vec()) + ", the state has " +
                                 detail::shapeText(it->second.shape()));
                    }
                    writeInto(it->second, tensor);
                    continue;
                }
            }
            auto backing = options.outputBackings.find(outputName);
            if (backing != options.outputBackings.end()) {
                const MultiArray& target = backing->second;
                if (tensor.sizes().vec() != target.shape()) {
                    fail(ModelError::Case::predictionFailed, "Prediction failed: output backing for '" + outputName +
                                                                 "' has shape " + detail::shapeText(target.shape()) +
                                                                 ", the output has " +
                                                                 detail::shapeText(tensor.sizes().vec()));
                }
                // The result lands in the caller's array with that array's element type, whatever
                // the description declares, and the returned value refers to the same array.
                writeInto(target, tensor);
                outputs.set(outputName, FeatureValue(target));
                continue;
            }
            const FeatureDescription* declared = description.output(outputName);
            // A declared array output is delivered in its declared element type, so a float32
            // result becomes float16 if the description says so. An undeclared one keeps the type
            // the module produced.
            const ArrayDataType type = declared != nullptr && declared->type == FeatureType::multiArray
                                           ? declared->dataType
                                           : arrayType(tensor.scalar_type());
            // Moved out of the list so that no second handle remains there; with one left behind,
            // outputArray() would have to copy every output.
            at::Tensor owned = std::move(tensor);
            outputs.set(outputName, FeatureValue(outputArray(std::move(owned), type)));
        }
    } catch (const ModelError&) {
        throw;
    } catch (const std::exception& e) {
        fail(ModelError::Case::predictionFailed, "Prediction failed: " + modelName + ": " + torchMessage(e));
    }
    return outputs;
}

}  // namespace platform::ml
