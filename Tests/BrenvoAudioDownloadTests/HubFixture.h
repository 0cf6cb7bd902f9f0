#pragma once
// Shared by the download suites: a fake hub that the engine points at, a clean environment, and a
// collector of progress reports (log entries: testsupport::LogRecorder).
#include "BrenvoAudio/DownloadProgress.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace downloadtests {

/// Collects progress reports (the handler may be called from any thread).
class ProgressLog {
public:
    brenvo::DownloadProgressHandler handler() {
        return [this](const brenvo::DownloadProgress& progress) {
            std::lock_guard lock(mutex_);
            reports_.push_back(progress);
        };
    }
    std::vector<brenvo::DownloadProgress> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<brenvo::DownloadProgress> reports_;
};

class HubFixture : public ::testing::Test {
protected:
    HubFixture() {
        env.set("REGISTRY_URL", hub.baseURL())
            .unset("MODEL_REGISTRY_URL")
            .unset("HF_TOKEN")
            .unset("HUGGING_FACE_HUB_TOKEN")
            .unset("HUGGINGFACEHUB_API_TOKEN")
            .unset("https_proxy")
            .unset("http_proxy");
    }

    /// Every file under `root`, relative and sorted.
    static std::vector<std::string> filesUnder(const std::filesystem::path& root) {
        std::vector<std::string> files;
        if (!std::filesystem::exists(root)) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    testsupport::TemporaryDirectory tmp;
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
};

}  // namespace downloadtests
