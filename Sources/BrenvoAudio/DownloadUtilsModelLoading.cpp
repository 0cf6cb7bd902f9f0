// DownloadUtils: compiled-model loading with one delete-and-retry recovery.
#include "BrenvoAudio/DownloadUtils.h"

#include "BrenvoAudio/DownloadUtilsLogger.h"
#include "BrenvoAudio/Shared/SystemInfo.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/NumberFormat.h"

#include <chrono>
#include <cstdio>

namespace brenvo {
namespace fs = std::filesystem;
using downloadutils_detail::logger;

// Makes at most two attempts. The first failure is only logged, while an exception from the second
// one reaches the caller.
DownloadUtils::ModelMap DownloadUtils::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                  const fs::path& directory, platform::ml::ComputeUnits computeUnits,
                                                  const std::optional<std::string>& variant,
                                                  const ProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop);
    } catch (const platform::CancellationError&) {
        // The caller gave up: the cache may be perfectly good, so it is neither deleted nor refetched.
        throw;
    } catch (const std::exception& error) {
        // A stop request can also surface as another error, such as a broken transfer. Testing the
        // token here keeps the cache from being deleted in that case too.
        if (stop.stop_requested()) throw;
        logger().warning(std::string("First load failed: ") + error.what());
    } catch (...) {
        if (stop.stop_requested()) throw;
        logger().warning("First load failed: unknown error");
    }
    logger().info("Deleting cache and re-downloading\u2026");
    // Several callers share one repository folder with their own groups of models (the online and
    // offline diarizers both live in "speaker-diarization-coreml"): only this call's models are
    // removed, so a damaged group does not cost the other groups a second download.
    // The retry downloads whatever was removed, also a requested name outside the required set
    // (which the presence check alone would never fetch back).
    const std::vector<std::string> removed = clearModelGroup(repo, modelNames, directory);
    // Passing the list, even an empty one, sets refetch and so forces a download pass. Progress
    // therefore starts again from 0 with the listing phase.
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop, removed);
}

std::vector<std::string> DownloadUtils::clearModelGroup(Repo repo, const std::vector<std::string>& modelNames,
                                                        const fs::path& directory) noexcept {
    std::vector<std::string> removed;
    try {
        const fs::path repoFolder = directory / std::string(repo.folderName());
        for (const auto& name : modelNames) {
            // A name that would lead outside the repository folder is passed over, so nothing
            // beyond it can be deleted.
            const auto path = platform::confinedPath(repoFolder, name);
            if (!path) continue;
            std::error_code status;
            // Names that were not there are left out of the result. The entry itself is examined,
            // so a dangling link is still found and removed.
            if (fs::symlink_status(*path, status).type() == fs::file_type::not_found) continue;
            std::error_code failure;
            fs::remove_all(*path, failure);
            // A folder that could not be removed completely is not returned, though some of its
            // files may be gone. If an exception ends the loop early, the names gathered so far
            // are still returned.
            if (!failure) removed.push_back(name);
        }
    } catch (...) {
        // Removal is best effort: the retry reports what is still wrong.
    }
    return removed;
}

DownloadUtils::ModelMap DownloadUtils::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                      const fs::path& directory,
                                                      platform::ml::ComputeUnits computeUnits,
                                                      const std::optional<std::string>& variant,
                                                      const ProgressHandler& progressHandler,
                                                      const std::stop_token& stop,
                                                      const std::optional<std::vector<std::string>>& refetch) {
    SystemInfo::logOnce(logger());
    auto report = [&](double fraction, DownloadPhase phase) {
        if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
    };
    platform::throwIfCancelled(stop);
    fs::create_directories(directory);
    const std::string folderName(repo.folderName());
    const fs::path repoFolder = directory / folderName;
    const ModelNames::NameSet required = ModelNames::getRequiredModelNames(repo, variant);

    // Only the catalogue's required names are tested, not modelNames. A requested name outside
    // that set shows up as missing in the load loop below.
    bool complete = true;
    for (const auto& name : required) {
        if (!fs::exists(repoFolder / name)) {
            complete = false;
            break;
        }
    }
    // On a retry the download runs even if all required names exist, because a folder can be
    // present and yet lack files. Files already on disk are skipped there, so the cost is the
    // listing plus whatever is missing.
    if (!complete || refetch) {
        if (!complete) logger().info("Models not found in cache at " + repoFolder.string());
        downloadRepoWith(repo, directory, required, refetch.value_or(std::vector<std::string>{}), progressHandler,
                         stop);
    } else {
        logger().info("Found " + folderName + " locally, no download needed");
        // Brings the caller to the half-way mark that a download would have reached, so loading
        // starts from the same fraction either way.
        report(0.5, DownloadPhase::downloading(0, 0));
    }

    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;

    ModelMap models;
    const size_t count = modelNames.size();
    for (size_t i = 0; i < count; ++i) {
        platform::throwIfCancelled(stop);
        const std::string& name = modelNames[i];
        const fs::path path = repoFolder / name;
        std::error_code ignored;
        const fs::file_status status = fs::status(path, ignored);
        // The status follows links, and one that could not be read counts as not existing, so a
        // dangling link or an unreadable entry is reported as missing.
        if (!fs::exists(status)) {
            throw platform::FileError(platform::FileError::Code::fileNoSuchFile, path, "Model file not found: " + name);
        }
        if (!fs::is_directory(status)) {
            throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, path,
                                      "Model path is not a directory: " + name);
        }
        const fs::path description = path / "coremldata.bin";
        // A cheap test for a damaged or partly fetched model before the costly load. On the first
        // attempt the exception makes loadModels delete the folder and fetch it again.
        if (!fs::exists(description, ignored)) {
            logger().error("Missing coremldata.bin in " + name);
            throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, description,
                                      "Missing coremldata.bin in model: " + name);
        }
        // Reported before each load, so with 4 models the values are 0.5, 0.625, 0.75 and 0.875,
        // and 1.0 follows only after the last one.
        report(0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count), DownloadPhase::compiling(name));

        const auto started = std::chrono::steady_clock::now();
        // A name given twice is loaded twice, and the later model replaces the earlier one, so the
        // map can hold fewer entries than modelNames.
        models.insert_or_assign(name, platform::ml::Model::load(path, configuration));
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        logger().info("Compiled model " + name + " in " + platform::formatFixed(milliseconds, 2) +
                      " ms :: " + SystemInfo::summary());
    }
    // Also sent when modelNames is empty: the loop and its division by count are then skipped, and
    // an empty map is returned.
    report(1.0, DownloadPhase::compiling(""));
    return models;
}

}  // namespace brenvo
