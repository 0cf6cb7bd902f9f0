/*
 * Turns the JSON text of a model description into feature lists and back, and answers lookups by
 * feature name. Parsing goes from a depth check on the raw text, through a parse that reports
 * errors without throwing, to an entry-by-entry reading of the lists. Rules that span whole lists,
 * such as unique names, run last, once the lists are filled. A fault found by these checks ends in
 * one loadFailed error, so no half-filled description is returned. Lookups scan the vectors
 * afresh, so there is no index to keep in step when a list changes.
 */
#include "Platform/ML/ModelDescription.h"

#include <nlohmann/json.hpp>
#include <set>

#include "Platform/ML/BoundedJSON.h"
#include "Platform/ML/ModelError.h"

namespace platform::ml {

namespace {

// Returns copies, so the map stays valid after the description is gone. emplace keeps the first
// entry when a hand-built list repeats a name.
std::map<std::string, FeatureDescription> byName(const std::vector<FeatureDescription>& features) {
    std::map<std::string, FeatureDescription> result;
    for (const auto& f : features) result.emplace(f.name, f);
    return result;
}

// The result points into the vector itself: it dangles once the list is reallocated or destroyed.
const FeatureDescription* find(const std::vector<FeatureDescription>& features, std::string_view name) {
    for (const auto& f : features) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Being noreturn lets callers read an optional right after a failed test has led here.
[[noreturn]] void invalid(const std::string& message) {
    throw ModelError(ModelError::Case::loadFailed, "Invalid model description: " + message);
}

// Data type and shape are written for multi-arrays alone; a scalar reads back with float32 and an
// empty shape, which is what FeatureDescription::scalar sets. ordered_json keeps the keys in
// insertion order.
nlohmann::ordered_json featureJSON(const FeatureDescription& f) {
    nlohmann::ordered_json j;
    j["name"] = f.name;
    j["type"] = std::string(name(f.type));
    if (f.type == FeatureType::multiArray) {
        j["dataType"] = std::string(name(f.dataType));
        j["shape"] = f.shape;
    }
    return j;
}

// Reads one list in file order, which matters because the module's arguments follow it. An absent
// optional list gives an empty vector, while a key that is present with a non-list value is an
// error even when optional.
std::vector<FeatureDescription> parseFeatures(const nlohmann::json& root, const char* key, bool required) {
    std::vector<FeatureDescription> result;
    if (!root.contains(key)) {
        if (required) invalid(std::string("no \"") + key + "\" list");
        return result;
    }
    const auto& list = root.at(key);
    if (!list.is_array()) invalid(std::string("\"") + key + "\" is not a list");
    for (const auto& item : list) {
        if (!item.is_object()) invalid(std::string("an entry of \"") + key + "\" is not an object");
        FeatureDescription f;
        if (!item.contains("name") || !item.at("name").is_string() || item.at("name").get<std::string>().empty()) {
            invalid(std::string("an entry of \"") + key + "\" has no name");
        }
        f.name = item.at("name").get<std::string>();
        if (item.contains("type")) {
            const auto& t = item.at("type");
            // A value that is not a string takes the same path as an unknown name, so "type": 5 is
            // rejected here and not by a throwing get.
            auto type = t.is_string() ? featureTypeFromName(t.get<std::string>()) : std::nullopt;
            if (!type) invalid("feature '" + f.name + "' has an unknown type " + detail::previewJSON(t));
            f.type = *type;
        }
        if (item.contains("dataType")) {
            const auto& t = item.at("dataType");
            auto type = t.is_string() ? arrayDataTypeFromName(t.get<std::string>()) : std::nullopt;
            if (!type) invalid("feature '" + f.name + "' has an unknown data type " + detail::previewJSON(t));
            f.dataType = *type;
        }
        if (item.contains("shape")) {
            const auto& s = item.at("shape");
            if (!s.is_array()) invalid("feature '" + f.name + "' has a shape that is not a list");
            for (const auto& d : s) {
                const auto dimension = detail::signedInteger(d);
                // -1 passes as flexible and 0 as an empty dimension; -2 or a value that yields no
                // integer is refused.
                if (!dimension || *dimension < -1) {
                    invalid("feature '" + f.name + "' has an invalid dimension " + detail::previewJSON(d));
                }
                f.shape.push_back(*dimension);
            }
        }
        result.push_back(std::move(f));
    }
    return result;
}

}  // namespace

std::map<std::string, FeatureDescription> ModelDescription::inputDescriptionsByName() const {
    return byName(inputs);
}
std::map<std::string, FeatureDescription> ModelDescription::outputDescriptionsByName() const {
    return byName(outputs);
}
std::map<std::string, FeatureDescription> ModelDescription::stateDescriptionsByName() const {
    return byName(states);
}
const FeatureDescription* ModelDescription::input(std::string_view name) const {
    return find(inputs, name);
}
const FeatureDescription* ModelDescription::output(std::string_view name) const {
    return find(outputs, name);
}
const FeatureDescription* ModelDescription::state(std::string_view name) const {
    return find(states, name);
}

std::string ModelDescription::jsonText() const {
    nlohmann::ordered_json j;
    // The empty array is set first so that a description without features writes [] and not null,
    // which parseFeatures would refuse as not a list.
    j["inputs"] = nlohmann::ordered_json::array();
    for (const auto& f : inputs) j["inputs"].push_back(featureJSON(f));
    j["outputs"] = nlohmann::ordered_json::array();
    for (const auto& f : outputs) j["outputs"].push_back(featureJSON(f));
    j["states"] = nlohmann::ordered_json::array();
    for (const auto& f : states) j["states"].push_back(featureJSON(f));
    j["metadata"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : metadata) j["metadata"][key] = value;
    return j.dump(2) + "\n";
}

// The order of steps matters: each one relies on what the one before has established.
ModelDescription ModelDescription::fromJSONText(std::string_view text) {
    // Depth is tested on the raw text, before the parser builds a tree from it.
    if (!withinJSONDepth(text)) {
        invalid("nested deeper than " + std::to_string(maxJSONDepth) + " levels");
    }
    // With exceptions turned off, bad syntax gives a discarded value, which the next line turns
    // into a ModelError.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded()) invalid("not JSON");
    if (!root.is_object()) invalid("not a JSON object");
    ModelDescription d;
    d.inputs = parseFeatures(root, "inputs", true);
    d.outputs = parseFeatures(root, "outputs", false);
    d.states = parseFeatures(root, "states", false);
    if (root.contains("metadata")) {
        const auto& m = root.at("metadata");
        if (!m.is_object()) invalid("\"metadata\" is not an object");
        for (const auto& [key, value] : m.items()) {
            // Metadata holds strings, so other values are kept as their JSON text: 3 becomes "3"
            // and true becomes "true". jsonText then writes them as strings.
            d.metadata[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    // Inputs and states share one set, so a state may not reuse an input's name. Outputs are
    // checked apart below, so an output may carry the name of an input or a state.
    std::set<std::string> names;
    for (const auto* list : {&d.inputs, &d.states}) {
        for (const auto& f : *list) {
            if (!names.insert(f.name).second) invalid("duplicate input or state name '" + f.name + "'");
        }
    }
    std::set<std::string> outputNames;
    for (const auto& f : d.outputs) {
        if (!outputNames.insert(f.name).second) invalid("duplicate output name '" + f.name + "'");
    }
    for (const auto& f : d.states) {
        if (f.type != FeatureType::multiArray) invalid("state '" + f.name + "' is not a multi-array");
        // The parser lets -1 through for every list; here it is refused for states, whose storage
        // must be sized before a run.
        for (int64_t dim : f.shape) {
            if (dim < 0) invalid("state '" + f.name + "' has a flexible shape; states need fixed shapes");
        }
    }
    return d;
}

}  // namespace platform::ml
