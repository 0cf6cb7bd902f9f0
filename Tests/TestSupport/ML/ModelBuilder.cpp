// Includes torch: compiled only here, so suites that author models do not pay for its headers.
#include "TestSupport/ML/ModelBuilder.h"

#include <torch/script.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/ML/TorchBridge.h"
#include "TestSupport/TemporaryDirectory.h"

namespace fs = std::filesystem;
using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

namespace testsupport {

namespace {

// The clone gives the tensor its own storage, so the module does not depend on how long the
// array's memory lives.
at::Tensor ownedTensor(const MultiArray& array) {
    return platform::ml::detail::tensorOver(array).clone();
}

// Turns a model name into a valid TorchScript class name. "my-model" becomes "__torch__.my_model",
// and a stem that is empty or starts with a digit gets an "M" in front, so "5s" becomes
// "__torch__.M5s".
std::string qualifiedName(const std::string& name) {
    std::string result = "__torch__.";
    std::string stem;
    for (char c : name) stem += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    if (stem.empty() || std::isdigit(static_cast<unsigned char>(stem.front())) != 0) stem = "M" + stem;
    return result + stem;
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check flushes the buffer, so a write that fails only at that point is
    // reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void writeTorchScriptModule(const fs::path& file, const TestModel& model) {
    try {
        torch::jit::Module module(qualifiedName(model.name));
        // Buffers are registered before `define`, because the compiler resolves `self.<name>`
        // against the attributes the module already has.
        for (const auto& [name, array] : model.buffers) module.register_buffer(name, ownedTensor(array));
        module.define(model.torchScript);
        fs::create_directories(file.parent_path());
        module.save(file.string());
    } catch (const c10::Error& e) {
        // c10::Error derives from std::exception, so this handler has to come first to give the
        // message without the backtrace.
        throw std::runtime_error("test model " + model.name + ": " + e.what_without_backtrace());
    } catch (const std::exception& e) {  // TorchScript compile errors are not c10::Errors
        throw std::runtime_error("test model " + model.name + ": " + e.what());
    }
}

fs::path writeCompiledModel(const fs::path& folder, const TestModel& model) {
    const fs::path compiled = folder / (model.name + ".mlmodelc");
    // Removing the old folder first keeps files of an earlier model from surviving beside the new
    // ones.
    fs::remove_all(compiled);
    fs::create_directories(compiled);
    writeText(compiled / "coremldata.bin", model.description.jsonText());
    writeTorchScriptModule(compiled / "model.pt", model);
    return compiled;
}

fs::path writeModelPackage(const fs::path& folder, const TestModel& model) {
    const fs::path package = folder / (model.name + ".mlpackage");
    fs::remove_all(package);
    fs::create_directories(package / "Data");
    nlohmann::ordered_json manifest;
    manifest["format"] = "kavel-mlpackage";
    manifest["version"] = 1;
    // This path is relative to the package and must name the file that writeTorchScriptModule
    // saves below.
    manifest["module"] = "Data/model.pt";
    // The description is parsed again so that it is embedded as a JSON object and not as a quoted
    // string.
    manifest["description"] = nlohmann::ordered_json::parse(model.description.jsonText());
    writeText(package / "Manifest.json", manifest.dump(2) + "\n");
    writeTorchScriptModule(package / "Data" / "model.pt", model);
    return package;
}

RepositoryLayout& RepositoryLayout::addModel(TestModel model, std::string subfolder) {
    models_.push_back({std::move(model), std::move(subfolder), false});
    return *this;
}

RepositoryLayout& RepositoryLayout::addPackage(TestModel model, std::string subfolder) {
    models_.push_back({std::move(model), std::move(subfolder), true});
    return *this;
}

RepositoryLayout& RepositoryLayout::addFile(std::string relativePath, std::string contents) {
    files_.emplace_back(std::move(relativePath), std::move(contents));
    return *this;
}

// Writes models before plain files. Writing a model first deletes its folder, so a file added with
// a path inside that folder would be lost in the other order; this way it can also replace a
// generated one. The layout itself is not changed, so it can be written to several roots.
fs::path RepositoryLayout::write(const fs::path& root) const {
    fs::create_directories(root);
    for (const auto& entry : models_) {
        const fs::path folder = entry.subfolder.empty() ? root : root / entry.subfolder;
        if (entry.package) {
            writeModelPackage(folder, entry.model);
        } else {
            writeCompiledModel(folder, entry.model);
        }
    }
    for (const auto& [relative, contents] : files_) writeText(root / relative, contents);
    return root;
}

std::vector<std::string> RepositoryLayout::relativeFilePaths(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) paths.push_back(fs::relative(item.path(), root).generic_string());
    }
    // Directory iteration has no specified order, so sorting is what makes the list comparable
    // between runs.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace testsupport
