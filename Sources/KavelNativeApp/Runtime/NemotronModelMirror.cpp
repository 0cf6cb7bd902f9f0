#include "KavelNativeApp/Runtime/NemotronModelMirror.h"

#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/Net/HttpSession.h"
#include "Platform/Net/Url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

using TranscriberError = NemotronStreamingTranscriber::TranscriberError;

// What the last complete mirror listed, so that a later start can tell a whole cache from a
// partial one without asking the hub.
constexpr const char* manifestName = ".kavel-mirror.json";

struct ListedFile {
    std::string relativePath;  // below the cache folder
    int64_t size = -1;         // -1 when the listing gave none
};

const platform::HttpSession& sharedSession() {
    static const platform::HttpSession session;
    return session;
}

platform::HttpRequest plainRequest(std::string url) {
    // Model files are large; the time-out only bounds a stall.
    platform::HttpRequest request;
    request.url = std::move(url);
    request.timeoutSeconds = 300.0;
    return request;
}

bool hasExpectedFile(const fs::path& file, int64_t size) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return false;
    if (size < 0) return true;
    const auto actual = fs::file_size(file, error);
    return !error && static_cast<int64_t>(actual) == size;
}

int64_t localSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// A record that cannot be read (not a file, damaged, or written by someone else) is no record:
// the hub is listed again.
std::vector<ListedFile> readManifest(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(folder / manifestName, error)) return {};
    std::ifstream input(folder / manifestName, std::ios::binary);
    if (!input) return {};
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(input, nullptr, false);
    } catch (const std::exception&) {
        return {};  // a read error of the stream itself
    }
    std::vector<ListedFile> files;
    if (!document.is_array()) return {};
    for (const auto& entry : document) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return {};
        const int64_t size =
            entry.contains("size") && entry["size"].is_number_integer() ? entry["size"].get<int64_t>() : -1;
        files.push_back({entry["path"].get<std::string>(), size});
    }
    return files;
}

void writeManifest(const fs::path& folder, const std::vector<ListedFile>& files) {
    nlohmann::json document = nlohmann::json::array();
    for (const auto& file : files) {
        nlohmann::json entry = {{"path", file.relativePath}};
        if (file.size >= 0) entry["size"] = file.size;
        document.push_back(entry);
    }
    const fs::path temporary = platform::createPrivateFile(folder, ".kavel-mirror.", ".tmp");
    platform::ScopedFileRemoval removeTemporary(temporary);
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << document.dump();
        if (!output.flush()) return;  // the manifest only saves a listing next time
    }
    std::error_code ignored;
    // The record's name is ours: a folder left there (by an older version's mirror of a listing
    // that named it) would keep the record from ever being written.
    if (fs::is_directory(fs::symlink_status(folder / manifestName, ignored))) {
        fs::remove_all(folder / manifestName, ignored);
    }
    fs::rename(temporary, folder / manifestName, ignored);
}

bool holdsModelSet(const fs::path& folder) {
    std::error_code error;
    for (const std::string_view model : NemotronModelMirror::modelFolders) {
        for (const char* part : {"coremldata.bin", "model.pt"}) {
            if (!fs::is_regular_file(folder / fs::path(model) / part, error)) return false;
        }
    }
    return fs::is_regular_file(folder / fs::path(NemotronModelMirror::vocabularyFile), error);
}

bool cacheIsComplete(const fs::path& folder) {
    if (!fs::exists(folder / fs::path(NemotronModelMirror::markerFile))) return false;
    const std::vector<ListedFile> files = readManifest(folder);
    if (files.empty()) return false;
    return std::all_of(files.begin(), files.end(), [&](const ListedFile& file) {
        const std::optional<fs::path> local = platform::confinedPath(folder, file.relativePath);
        return local && hasExpectedFile(*local, file.size);
    });
}

std::string statusFailure(int status, const std::string& url) {
    return "HTTP " + std::to_string(status) + " for " + platform::Url::removingCredentials(url);
}

class DirectoryDownload {
public:
    /// `recorded`: the last complete run's files; a present file it records at another size is fetched again.
    DirectoryDownload(const NemotronModelMirror& mirror, fs::path root, const std::vector<ListedFile>& recorded,
                      std::function<void()> onFileDownloaded, std::stop_token stop)
        : mirror_(mirror),
          root_(std::move(root)),
          onFileDownloaded_(std::move(onFileDownloaded)),
          stop_(std::move(stop)) {
        for (const auto& file : recorded) recordedSizes_[file.relativePath] = file.size;
    }

    // Lists one folder and fetches what is missing below it, depth first, one request at a time.
    void download(const std::string& apiURL, const fs::path& localDir, const std::string& remotePath) {
        if (!platform::Url::parse(apiURL)) {
            complete_ = false;
            return;
        }
        const platform::HttpDataResponse listing = sharedSession().get(plainRequest(apiURL), stop_);
        if (!listing.response.isSuccess()) {
            throw TranscriberError::downloadFailed(statusFailure(listing.response.statusCode, apiURL));
        }
        const nlohmann::json entries = nlohmann::json::parse(listing.body.begin(), listing.body.end());
        // An error object or any other answer: this folder's files are unknown, so the run is not
        // a complete listing and must not be recorded as one.
        if (!entries.is_array() ||
            !std::all_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.is_object(); })) {
            complete_ = false;
            return;
        }

        for (const auto& entry : entries) {
            // An object that is no entry may stand for a file we would never fetch.
            if (!entry.contains("path") || !entry["path"].is_string() || !entry.contains("type") ||
                !entry["type"].is_string()) {
                complete_ = false;
                continue;
            }
            const std::string path = entry["path"].get<std::string>();
            const std::string type = entry["type"].get<std::string>();
            if (type != "directory" && type != "file") continue;

            // The listing is outside input: its paths may only name places below the listed folder.
            const std::string prefix = remotePath + "/";
            const std::optional<fs::path> local = path.compare(0, prefix.size(), prefix) == 0
                                                      ? platform::confinedPath(localDir, path.substr(prefix.size()))
                                                      : std::nullopt;
            if (!local) throw TranscriberError::downloadFailed("The listed path leaves the model folder: " + path);
            const std::string relativeName = path.substr(prefix.size());
            // The mirror keeps its record of the listing under that name: a listed file or folder
            // there would take the record's place.
            const std::string relativePath = fs::relative(*local, root_).generic_string();
            if (relativePath == manifestName) {
                runtimeLog::line("[nemotron] skipping the listed " + type + " " + relativeName +
                                 ", whose name the mirror keeps for its own record");
                continue;
            }

            if (type == "directory") {
                fs::create_directories(*local);
                download(mirror_.listingAddress(path), *local, path);
                continue;
            }
            // A file already here stays unless the record says it changed since: files are only
            // ever moved into place whole, and one placed by hand is ours to keep.
            const auto recorded = recordedSizes_.find(relativePath);
            if (!hasExpectedFile(*local, recorded == recordedSizes_.end() ? -1 : recorded->second)) {
                fetch(path, relativeName, *local);
            }
            listed_.push_back({relativePath, localSize(*local)});
        }
    }

    const std::vector<ListedFile>& listed() const { return listed_; }
    /// False when some folder could not be listed.
    bool complete() const { return complete_; }

private:
    void fetch(const std::string& remoteFile, const std::string& relativeName, const fs::path& target) {
        fs::create_directories(target.parent_path());
        runtimeLog::line("[nemotron] downloading " + relativeName + "...");
        const std::string url = mirror_.fileAddress(remoteFile);
        // Into a private name beside the target, moved into place only when whole and accepted.
        std::string hiddenPrefix = ".";
        hiddenPrefix += target.filename().string();
        hiddenPrefix += '.';
        const fs::path temporary = platform::createPrivateFile(target.parent_path(), hiddenPrefix, ".download");
        platform::ScopedFileRemoval removeTemporary(temporary);
        const platform::HttpResponse response = sharedSession().download(plainRequest(url), temporary, {}, stop_);
        if (!response.isSuccess()) throw TranscriberError::downloadFailed(statusFailure(response.statusCode, url));
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(target, ignored))) fs::remove_all(target, ignored);
        fs::rename(temporary, target);
        if (onFileDownloaded_) onFileDownloaded_();
    }

    const NemotronModelMirror& mirror_;
    fs::path root_;
    std::function<void()> onFileDownloaded_;
    std::stop_token stop_;
    std::map<std::string, int64_t> recordedSizes_;
    std::vector<ListedFile> listed_;
    bool complete_ = true;
};

}  // namespace

NemotronModelMirror::NemotronModelMirror() : NemotronModelMirror(Settings{}) {}

NemotronModelMirror::NemotronModelMirror(Settings settings) : settings_(std::move(settings)) {
    while (!settings_.hubAddress.empty() && settings_.hubAddress.back() == '/') settings_.hubAddress.pop_back();
}

fs::path NemotronModelMirror::defaultCacheDirectory() {
    static const fs::path folder = [] {
        const fs::path path = platform::homeDirectory() / ".cache" / "kavel" / "models" / "nemotron-560ms";
        std::error_code ignored;
        fs::create_directories(path, ignored);
        return path;
    }();
    return folder;
}

fs::path NemotronModelMirror::cacheDirectory() const {
    return settings_.cacheDirectory ? *settings_.cacheDirectory : defaultCacheDirectory();
}

std::string NemotronModelMirror::listingAddress(std::string_view remotePath) const {
    return settings_.hubAddress + "/api/models/" + std::string(repository) + "/tree/main/" +
           platform::Url::percentEncodePath(remotePath);
}

std::string NemotronModelMirror::fileAddress(std::string_view remotePath) const {
    return settings_.hubAddress + "/" + std::string(repository) + "/resolve/main/" +
           platform::Url::percentEncodePath(remotePath);
}

fs::path NemotronModelMirror::ensureModelsDownloaded(const ProgressCallback& progress, std::stop_token stop) {
    const fs::path folder = cacheDirectory();
    // Without a record of a complete listing the hub is asked again, even when the model set is
    // here: an earlier run may have missed a folder. The files are only trusted as they are when
    // the listing cannot be had.
    if (cacheIsComplete(folder)) {
        runtimeLog::line("[nemotron] models already cached");
        return folder;
    }
    runtimeLog::line("[nemotron] downloading 560ms variant from HuggingFace...");
    const std::string message(progressMessage);
    if (progress) progress(0.0, message);

    fs::create_directories(folder);
    int downloaded = 0;
    DirectoryDownload run(
        *this, folder, readManifest(folder),
        [&] {
            ++downloaded;
            if (progress) progress(std::min(downloaded / 50.0, 0.95), message);
        },
        stop);
    try {
        run.download(listingAddress(remoteFolder), folder, std::string(remoteFolder));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // Offline, or the hub refuses: the models already here still serve.
        if (!holdsModelSet(folder)) throw;
        runtimeLog::line(std::string("[nemotron] model listing unavailable, using the cached models: ") + error.what());
        return folder;
    }
    if (!run.complete()) {
        runtimeLog::line("[nemotron] the model listing was incomplete; it is listed again at the next load");
    } else if (!run.listed().empty()) {
        writeManifest(folder, run.listed());
    }

    runtimeLog::line("[nemotron] download complete");
    return folder;
}

}  // namespace kavel::app
