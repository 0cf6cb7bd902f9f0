#pragma once
// Authoring real TorchScript test models, and laying out whole model repositories of them.
//
//   using namespace platform::ml;
//   testsupport::TestModel doubler{
//       .name = "Doubler",
//       .description = {.inputs = {FeatureDescription::multiArray("x", ArrayDataType::float32, {1, -1})},
//                       .outputs = {FeatureDescription::multiArray("y", ArrayDataType::float32, {1, -1})}},
//       .torchScript = R"(
//   def forward(self, x: Tensor) -> Dict[str, Tensor]:
//       return {"y": x * 2.0 + self.bias}
//   )",
//       .buffers = {{"bias", biasArray}}};          // registered as the tensor attribute self.bias
//   auto dir = testsupport::writeCompiledModel(tmp.path(), doubler);   // tmp/Doubler.mlmodelc
//
// The source is the body of a TorchScript module given to torch::jit::Module::define (methods at
// column 0, `Tensor`, `Dict`, `List`, `Optional` need no import). Inside it, dtypes are not values:
// use `.int()`, `.float()`, `.long()`, `.half()`, `.double()`. `forward` takes the inputs in
// description order, then the states, and returns Dict[str, Tensor] with every output (and, for a
// stateful model, the updated states under their names). Scripted behaviour (fixed tokens, replayed
// probabilities) is written with buffers and indexing, so it runs through the real runtime.
//
// Package layout (what Model::compileModel reads), `Name.mlpackage/`:
//   Manifest.json        {"format": "kavel-mlpackage", "version": 1,
//                         "module": "Data/model.pt", "description": {...ModelDescription JSON...}}
//   Data/model.pt        the TorchScript module
// "module" is a relative path inside the package. Compiled layout, `Name.mlmodelc/`:
//   coremldata.bin       the ModelDescription JSON;   model.pt   the TorchScript module
//
// Errors (bad TorchScript, unwritable folder) throw std::runtime_error with libtorch's message.
// Thread-safety: the functions may run concurrently on different folders.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/ModelDescription.h"
#include "Platform/ML/MultiArray.h"

namespace testsupport {

struct TestModel {
    std::string name{};  // folder stem: Name.mlmodelc / Name.mlpackage
    platform::ml::ModelDescription description{};
    std::string torchScript{};                                                // module source with a `forward`
    std::vector<std::pair<std::string, platform::ml::MultiArray>> buffers{};  // self.<name> tensors
};

/// Compiles the source and saves the module to `file` (a model.pt).
void writeTorchScriptModule(const std::filesystem::path& file, const TestModel& model);
/// Writes folder/Name.mlmodelc (coremldata.bin + model.pt), replacing an earlier one; returns its path.
std::filesystem::path writeCompiledModel(const std::filesystem::path& folder, const TestModel& model);
/// Writes folder/Name.mlpackage (Manifest.json + Data/model.pt), replacing an earlier one; returns its path.
std::filesystem::path writeModelPackage(const std::filesystem::path& folder, const TestModel& model);

/// A model repository folder: compiled models, packages and plain files (vocabularies, configs),
/// optionally in sub-folders. Modules are compiled once per `write`.
///   RepositoryLayout repo;
///   repo.addModel(encoder).addModel(decoder, "variantA").addFile("vocab.json", R"({"a": 0})");
///   auto root = repo.write(tmp / "parakeet-tdt");        // files for a fake hub: repo.relativeFilePaths(root)
class RepositoryLayout {
public:
    RepositoryLayout& addModel(TestModel model, std::string subfolder = {});
    RepositoryLayout& addPackage(TestModel model, std::string subfolder = {});
    RepositoryLayout& addFile(std::string relativePath, std::string contents);

    /// Creates `root` and everything in it; returns `root`.
    std::filesystem::path write(const std::filesystem::path& root) const;
    /// Every regular file under `root`, relative ("Encoder.mlmodelc/model.pt", "vocab.json"), sorted.
    static std::vector<std::string> relativeFilePaths(const std::filesystem::path& root);

private:
    struct Entry {
        TestModel model;
        std::string subfolder;
        bool package = false;
    };
    std::vector<Entry> models_;
    std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace testsupport
