/*
 * Looks up a session's state arrays by a linear scan over name and array pairs, a vector that
 * keeps their order where a map would sort by name.
 */
#include "Platform/ML/State.h"

#include "Platform/ML/ModelError.h"

namespace platform::ml {

std::vector<std::string> State::names() const {
    std::vector<std::string> result;
    for (const auto& [name, array] : arrays_) result.push_back(name);
    return result;
}

MultiArray State::array(const std::string& name) const {
    for (const auto& [stateName, array] : arrays_) {
        if (stateName == name) return array;
    }
    throw ModelError(ModelError::Case::invalidInput, "Invalid model input: the model has no state '" + name + "'");
}

}  // namespace platform::ml
