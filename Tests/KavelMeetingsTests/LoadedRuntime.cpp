#include "LoadedRuntime.h"

#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"

namespace kavel::app::testing {

std::shared_ptr<TranscriptionCoordinator> loadedParakeetCoordinator() {
    auto coordinator = std::make_shared<TranscriptionCoordinator>();
    coordinator->preload(
        BackendOption{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"});
    return coordinator;
}

}  // namespace kavel::app::testing
