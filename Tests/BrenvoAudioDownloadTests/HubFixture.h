#pragma once
// Shared by the download suites: a fake hub that the engine points at, a clean environment, and a
// recorder of the engine's log entries.
#include "BrenvoAudio/DownloadProgress.h"
#include "Platform/Log/UnifiedLog.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace downloadtests {

class LogRecorder {
public:
    LogRecorder() {
        platform::UnifiedLog::setSink([this](const platform::LogEntry& entry) {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        });
    }
    ~LogRecorder() { platform::UnifiedLog::setSink({}); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    /// Messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& entry : entries_) {
            if (entry.category == category) result.push_back(entry.message);
        }
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogEntry> entries_;
};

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
            if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    testsupport::TemporaryDirectory tmp;
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment env;
};

}  // namespace downloadtests
