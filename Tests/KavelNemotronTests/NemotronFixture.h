#pragma once
// One loopback hub serving the synthetic Nemotron repository, and transcribers loaded from it.
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/Nemotron/NemotronTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include <memory>
#include <string>

namespace nemotrontest {

inline const std::string repository{kavel::app::NemotronModelMirror::repository};

/// A hub serving one synthetic repository, with a cache folder of its own.
struct ServedRepository {
    explicit ServedRepository(const testsupport::NemotronModelOptions& options = {});

    kavel::app::NemotronModelMirror::Settings settings() const;
    std::shared_ptr<kavel::app::NemotronStreamingTranscriber> loadedTranscriber() const;

    testsupport::TemporaryDirectory folder;
    std::filesystem::path root;
    std::filesystem::path cache;
    testsupport::FakeModelHub hub;
};

/// A transcriber over the standard models, loaded once for the whole test program.
std::shared_ptr<kavel::app::NemotronStreamingTranscriber> sharedTranscriber();

}  // namespace nemotrontest
