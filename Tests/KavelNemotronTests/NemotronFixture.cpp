/*
 * Sets up the repository, hub and cache paths that the tests load transcribers from.
 */
#include "NemotronFixture.h"

namespace nemotrontest {

ServedRepository::ServedRepository(const testsupport::NemotronModelOptions& options) {
    // The member folder is constructed before this body runs, so both paths can be built on it.
    // The cache path is only named here; filling it is left to the mirror.
    root = testsupport::writeNemotronRepository(folder / "repo", options);
    cache = folder / "cache";
    hub.serveRepository(repository, root);
}

kavel::app::NemotronModelMirror::Settings ServedRepository::settings() const {
    return {.hubAddress = hub.baseURL(), .cacheDirectory = cache};
}

std::shared_ptr<kavel::app::NemotronStreamingTranscriber> ServedRepository::loadedTranscriber() const {
    auto transcriber = std::make_shared<kavel::app::NemotronStreamingTranscriber>(settings());
    transcriber->loadModels();
    return transcriber;
}

std::shared_ptr<kavel::app::NemotronStreamingTranscriber> sharedTranscriber() {
    static ServedRepository* served = new ServedRepository();  // lives for the program
    // Initialised once, after served, whose settings it needs.
    static std::shared_ptr<kavel::app::NemotronStreamingTranscriber> transcriber = served->loadedTranscriber();
    return transcriber;
}

}  // namespace nemotrontest
