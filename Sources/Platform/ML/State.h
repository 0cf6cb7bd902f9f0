#pragma once
// The state of a stateful model for one session (e.g. a decoder's key-value cache), made by
// `Model::makeState()`: one zero-filled array per state of the description. Every prediction with
// the state passes the arrays to the module after the inputs, and stores the updated states that the
// module returns under the state names. Keep one State per session; one model serves many.
//   auto state = decoder.makeState();
//   decoder.prediction(prefill, state);  decoder.prediction(step, state);   // the cache carries over
// Thread-safety: none; one prediction at a time per State (different States may run concurrently).
#include <map>
#include <string>
#include <vector>

#include "Platform/ML/MultiArray.h"

namespace platform::ml {

class State {
public:
    /// State names in description order.
    std::vector<std::string> names() const;
    /// The live array of a state (a shared handle: reading it sees the latest update; writing it
    /// changes what the next prediction gets). Throws ModelError(invalidInput) for an unknown name.
    MultiArray array(const std::string& name) const;

private:
    friend class Model;
    explicit State(std::vector<std::pair<std::string, MultiArray>> arrays) : arrays_(std::move(arrays)) {}
    std::vector<std::pair<std::string, MultiArray>> arrays_;
};

}  // namespace platform::ml
