/*
 * Fetches model repositories from the hub into a local folder and offers single authorised
 * requests for other callers. A repository download first walks the remote folder tree to collect
 * the wanted files, then goes through that list in order, skipping what is already on disk and
 * moving each fetched file into place only after its status and known size have been checked. A
 * final pass confirms that the required names exist. Requests share one session and one way of
 * building headers and timeout. Transfers fill only the first half of the progress range, since
 * loading the models reports the second half.
 */
#include "BrenvoAudio/DownloadUtils.h"

#include "BrenvoAudio/DownloadUtilsLogger.h"
#include "BrenvoAudio/ModelRegistry.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/Net/Url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace brenvo {
namespace fs = std::filesystem;
using downloadutils_detail::logger;

namespace {

// The starting folder has depth 0, so folders at depth 64 are still listed and those at depth 65
// are skipped with a warning.
constexpr int maximumListingDepth = 64;

// The token is looked up anew for each request built here, so a changed environment takes effect
// with the next request. Without a token the header is left out altogether.
platform::HttpRequest hubRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = DownloadUtils::DownloadConfig::defaultConfig().timeout;
    if (auto token = DownloadUtils::huggingFaceToken()) request.setHeader("Authorization", "Bearer " + *token);
    return request;
}

// 503 counts as a rate limit alongside 429, so both reach the caller as the same kind of error
// with the real status inside.
bool isRateLimit(int status) {
    return status == 429 || status == 503;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The size test must come first: without it the subtraction would wrap for a text shorter than the
// suffix and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Listed sizes come from outside and their sum could overflow, which is undefined for signed
// integers. Only the upper end is guarded, so callers clamp unknown sizes (-1) to 0 before adding.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    return a + b;
}

struct ListedFile {
    std::string path;
    int64_t size;  // -1 when the listing gave no integer size
};

// Recursive, depth-first listing of one repository (or of its variant sub-folder).
class RepositoryLister {
public:
    // The stop token is kept by reference, so the caller's token must outlive the lister. Wanted
    // prefixes are full remote paths that end in a slash.
    RepositoryLister(const Repo& repo, std::optional<std::string> sub, std::vector<std::string> wantedPrefixes,
                     const std::stop_token& stop)
        : remotePath_(repo.remotePath()), sub_(std::move(sub)), prefixes_(std::move(wantedPrefixes)), stop_(stop) {}

    // Use a lister for one call only: the result is moved out and the visited folders stay
    // recorded, so a second call would skip the starting folder.
    std::vector<ListedFile> list() {
        listDirectory(sub_.value_or(""), 0);
        return std::move(files_);
    }

private:
    // Because prefixes end in a slash, this matches files inside a wanted folder. A wanted name
    // that is itself a plain file does not match here and is kept only by its extension in keeps.
    bool matchesPrefix(std::string_view path) const {
        for (const auto& prefix : prefixes_) {
            if (startsWith(path, prefix)) return true;
        }
        return false;
    }

    // True for a folder inside a wanted one and also for a parent on the way to it. With the
    // prefix "a/b/", both "a" and "a/b/c" pass; the slash added to the path stops "a/bc" or a
    // folder named "a/x" from passing by a partial name.
    bool leadsToPrefix(std::string_view path) const {
        const std::string folder = std::string(path) + "/";
        for (const auto& prefix : prefixes_) {
            if (startsWith(path, prefix) || startsWith(prefix, folder)) return true;
        }
        return false;
    }

    // With a sub-folder, everything below it is walked, because small side files may lie at any
    // level there. Without one, only folders that lead to a wanted prefix are entered, or all of
    // them when no prefixes were given.
    bool descends(const std::string& path) const {
        if (sub_) return path == *sub_ || startsWith(path, *sub_ + "/") || leadsToPrefix(path);
        return prefixes_.empty() || leadsToPrefix(path);
    }

    // Decides per file, after descends has chosen the folders. Side files are kept by extension
    // even outside the wanted model folders, but only in folders that were walked. The accepted
    // extensions differ between the two cases, and with a sub-folder nothing outside it is kept.
    bool keeps(const std::string& path) const {
        if (sub_) {
            if (!startsWith(path, *sub_ + "/")) return false;
            return endsWith(path, ".json") || endsWith(path, ".model") || endsWith(path, ".bin") || prefixes_.empty() ||
                   matchesPrefix(path);
        }
        return prefixes_.empty() || matchesPrefix(path) || endsWith(path, ".json") || endsWith(path, ".txt");
    }

    void listDirectory(const std::string& path, int depth) {
        platform::throwIfCancelled(stop_);
        // A listing that names a folder again, or nests without end, must not recurse forever.
        if (depth > maximumListingDepth || !visited_.insert(path).second) {
            logger().warning("Skipping repeated or too deeply nested folder in listing: " + path);
            return;
        }
        // The path is encoded here for the URL only; the visited set and the results keep the
        // plain form that the hub listed.
        const std::string listingPath =
            path.empty() ? "tree/main" : "tree/main/" + platform::Url::percentEncodePath(path);
        const std::string url = ModelRegistry::apiModels(remotePath_, listingPath);
        const platform::HttpDataResponse answer = DownloadUtils::sharedSession().get(hubRequest(url), stop_);
        if (isRateLimit(answer.response.statusCode)) {
            throw HuggingFaceDownloadError::rateLimited(answer.response.statusCode, "Rate limited while listing files");
        }
        const nlohmann::json body = nlohmann::json::parse(answer.body.begin(), answer.body.end());
        // An answer that is JSON but not an array adds no files. If a required model is missing
        // because of that, the last check in downloadRepoWith reports it.
        if (!body.is_array()) return;
        for (const auto& item : body) {
            // Checked in a pass of its own before anything is collected, so a malformed folder
            // listing adds nothing rather than a part of its entries.
            if (!item.is_object()) return;
        }
        for (const auto& item : body) {
            const auto pathField = item.find("path");
            const auto typeField = item.find("type");
            if (pathField == item.end() || typeField == item.end() || !pathField->is_string() ||
                !typeField->is_string()) {
                continue;
            }
            const std::string entryPath = pathField->get<std::string>();
            const std::string type = typeField->get<std::string>();
            if (type == "directory") {
                if (descends(entryPath)) listDirectory(entryPath, depth + 1);
            } else if (type == "file") {
                if (!keeps(entryPath)) continue;
                int64_t size = -1;
                const auto sizeField = item.find("size");
                if (sizeField != item.end() && sizeField->is_number_integer()) {
                    if (sizeField->is_number_unsigned()) {
                        const auto value = sizeField->get<uint64_t>();
                        // An unsigned value beyond the signed range stays at -1, meaning unknown,
                        // instead of turning into some negative number in the cast.
                        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                            size = static_cast<int64_t>(value);
                    } else {
                        size = sizeField->get<int64_t>();
                    }
                }
                files_.push_back({entryPath, size});
            }
        }
    }

    std::string remotePath_;
    std::optional<std::string> sub_;
    std::vector<std::string> prefixes_;
    const std::stop_token& stop_;
    std::vector<ListedFile> files_;
    std::unordered_set<std::string> visited_;
};

std::string httpErrorDescription(int status) {
    return "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)";
}

// Rethrowing is the only portable way to read the message out of an exception_ptr. The pointer
// must not be null.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// A function-local static is initialised once even when several threads arrive together. The proxy
// settings are fixed at that moment for the life of the process.
const platform::HttpSession& DownloadUtils::sharedSession() {
    static const platform::HttpSession session(
        platform::HttpSessionConfiguration{.proxies = ModelRegistry::configureProxySettings()});
    return session;
}

std::optional<std::string> DownloadUtils::huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (auto value = platform::environmentValue(name)) return value;
    }
    return std::nullopt;
}

platform::HttpDataResponse DownloadUtils::fetchWithAuth(const std::string& url, std::stop_token stop) {
    return sharedSession().get(hubRequest(url), stop);
}

std::vector<uint8_t> DownloadUtils::fetchHuggingFaceFile(const std::string& url, const std::string& description,
                                                         int maxAttempts, double minBackoff, std::stop_token stop) {
    if (maxAttempts < 1) throw std::invalid_argument("fetchHuggingFaceFile needs maxAttempts of at least 1");
    // The finiteness test is needed for NaN, which would pass the comparison with zero.
    if (!std::isfinite(minBackoff) || minBackoff < 0) {
        throw std::invalid_argument("fetchHuggingFaceFile needs a finite, non-negative minBackoff");
    }
    // The longest wait comes before the last attempt. With 4 attempts there are waits after
    // attempts 1, 2 and 3, and the third is minBackoff × 2^2, hence the exponent maxAttempts - 2.
    // Checking it up front keeps the later cast to int64_t nanoseconds in range.
    const double longestDelay = minBackoff * std::pow(2.0, std::max(0, maxAttempts - 2));
    if (!std::isfinite(longestDelay) || longestDelay * 1e9 >= 9.0e18) {
        throw std::invalid_argument("fetchHuggingFaceFile backoff does not fit in nanoseconds");
    }

    // Built once, so all attempts carry the same token.
    const platform::HttpRequest request = hubRequest(url);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            platform::HttpDataResponse answer = sharedSession().get(request, stop);
            const int status = answer.response.statusCode;
            if (answer.response.isSuccess()) return std::move(answer.body);
            if (isRateLimit(status)) {
                failure = std::make_exception_ptr(
                    HuggingFaceDownloadError::rateLimited(status, "HTTP " + std::to_string(status)));
            } else {
                // Other statuses outside the success range are retried too, so a plain 404 also
                // uses up all attempts.
                failure = std::make_exception_ptr(HuggingFaceDownloadError::invalidResponse());
            }
        } catch (const platform::CancellationError&) {
            // Cancellation must leave at once; the handler below would otherwise record it as a
            // failed attempt and retry.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // After the last attempt the most recent failure goes to the caller without a further
        // wait.
        if (attempt >= maxAttempts) std::rethrow_exception(failure);

        // With a minBackoff of 1.5 the waits are 1.5, 3 and 6 seconds.
        const double delay = minBackoff * std::pow(2.0, attempt - 1);
        logger().warning("Download attempt " + std::to_string(attempt) + " for " + description +
                         " failed: " + describe(failure) + ". Retrying in " + platform::formatFixed(delay, 1) + "s.");
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        // Nothing ever notifies this condition variable; it serves as a sleep that a stop request
        // can interrupt. The predicate stays false so that a spurious wake-up does not shorten the
        // wait, and the check that follows turns a stop into an exception.
        wakeUp.wait_for(lock, stop, std::chrono::nanoseconds(static_cast<int64_t>(delay * 1e9)), [] { return false; });
        platform::throwIfCancelled(stop);
    }
}

void DownloadUtils::downloadRepo(Repo repo, const fs::path& root, const std::optional<std::string>& variant,
                                 const ProgressHandler& progressHandler, std::stop_token stop) {
    downloadRepoWith(repo, root, ModelNames::getRequiredModelNames(repo, variant), {}, progressHandler, stop);
}

void DownloadUtils::downloadRepoWith(Repo repo, const fs::path& root, const ModelNames::NameSet& required,
                                     const std::vector<std::string>& alsoWanted, const ProgressHandler& progressHandler,
                                     const std::stop_token& stop) {
    const std::string folderName(repo.folderName());
    logger().info("Downloading " + folderName + " from HuggingFace...");
    const fs::path repoFolder = root / folderName;
    fs::create_directories(repoFolder);

    const std::optional<std::string> sub = repo.subPath();
    // If both name lists are empty, no prefixes result and the lister keeps the whole repository
    // or sub-folder. With sub-folder "v2" and name "A.mlmodelc" the prefix is "v2/A.mlmodelc/".
    std::vector<std::string> prefixes;
    for (const auto& name : required) prefixes.push_back(sub ? *sub + "/" + name + "/" : name + "/");
    for (const auto& name : alsoWanted) {
        if (required.count(name) == 0) prefixes.push_back(sub ? *sub + "/" + name + "/" : name + "/");
    }

    auto report = [&](double fraction, DownloadPhase phase) {
        if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
    };
    report(0.0, DownloadPhase::listing());

    const std::vector<ListedFile> files = RepositoryLister(repo, sub, prefixes, stop).list();
    logger().info("Found " + std::to_string(files.size()) + " files to download");
    int64_t totalBytes = 0;
    // Files of unknown size count as 0 here, so the total can be lower than what is really
    // transferred.
    for (const auto& file : files) totalBytes = saturatingAdd(totalBytes, std::max<int64_t>(file.size, 0));
    int64_t bytesDone = 0;
    const int total = static_cast<int>(files.size());

    for (int i = 0; i < total; ++i) {
        platform::throwIfCancelled(stop);
        const ListedFile& file = files[static_cast<size_t>(i)];
        std::string localPath = file.path;
        // The sub-folder is dropped locally, so a model lies directly under the repository folder,
        // where the required check and the loader look for it.
        if (sub && startsWith(localPath, *sub + "/")) localPath = localPath.substr(sub->size() + 1);
        // The listing is outside input: it may only name places inside the repository folder.
        const std::optional<fs::path> confined = platform::confinedPath(repoFolder, localPath);
        if (!confined) {
            const auto refusal =
                platform::DomainError("DownloadUtils", 1, "The listed path leaves the repository folder.");
            throw HuggingFaceDownloadError::downloadFailed(file.path, std::make_exception_ptr(refusal), refusal.what());
        }
        const fs::path destination = *confined;

        std::error_code status;
        // Presence alone decides, as fetched files get this name only when complete.
        // symlink_status looks at the entry itself, so a dangling link counts as present. A
        // skipped file sends no report, but its bytes count in the next fraction.
        if (fs::symlink_status(destination, status).type() != fs::file_type::not_found && !status) {
            bytesDone = saturatingAdd(bytesDone, std::max<int64_t>(file.size, 0));
            continue;
        }
        fs::create_directories(destination.parent_path());
        // An empty file needs no request and cannot be half written, so it is created directly
        // under its final name.
        if (file.size == 0) {
            { std::ofstream empty(destination, std::ios::binary); }
            continue;
        }

        const std::string url =
            ModelRegistry::resolveModel(repo.remotePath(), platform::Url::percentEncodePath(file.path));
        // Into a private temporary name beside the destination, renamed only once complete.
        std::string hiddenPrefix = ".";
        hiddenPrefix += destination.filename().string();
        hiddenPrefix += '.';
        // Being in the same folder keeps the later rename within one file system, so it never has
        // to copy.
        const fs::path temporary = platform::createPrivateFile(destination.parent_path(), hiddenPrefix, ".download");
        platform::ScopedFileRemoval removeTemporary(temporary);

        platform::HttpSession::ProgressCallback onBytes;
        // Without a known total there is nothing to divide by, and progress then comes only from
        // the report after each file.
        if (progressHandler && totalBytes >= 1) {
            onBytes = [&, i](int64_t written, int64_t) {
                // With 200 bytes in total, 50 done and 50 written so far, this gives 0.25. The cap
                // matters when some sizes are unknown, since written bytes can then exceed the
                // total.
                const double fraction = std::min(0.5, static_cast<double>(saturatingAdd(bytesDone, written)) * 0.5 /
                                                          static_cast<double>(totalBytes));
                report(fraction, DownloadPhase::downloading(i, total));
            };
        }
        const platform::HttpResponse response = sharedSession().download(hubRequest(url), temporary, onBytes, stop);
        if (isRateLimit(response.statusCode)) {
            throw HuggingFaceDownloadError::rateLimited(response.statusCode,
                                                        "Rate limited while downloading " + file.path);
        }
        if (!response.isSuccess()) {
            const auto httpError =
                platform::DomainError("HTTP", response.statusCode, httpErrorDescription(response.statusCode));
            throw HuggingFaceDownloadError::downloadFailed(file.path, std::make_exception_ptr(httpError),
                                                           httpError.what());
        }
        // Sizes that are unknown cannot be compared, so such a file is accepted on its status
        // alone.
        if (file.size > 0) {
            const auto received = static_cast<int64_t>(fs::file_size(temporary));
            if (received != file.size) {
                const auto mismatch = platform::DomainError(
                    "DownloadUtils", 2,
                    "Expected " + std::to_string(file.size) + " bytes but received " + std::to_string(received) + ".");
                throw HuggingFaceDownloadError::downloadFailed(file.path, std::make_exception_ptr(mismatch),
                                                               mismatch.what());
            }
        }
        std::error_code ignored;
        // Something may have appeared under this name during the transfer. A folder there would
        // make the rename fail, so it is removed first.
        if (fs::exists(fs::symlink_status(destination, ignored))) fs::remove_all(destination, ignored);
        fs::rename(temporary, destination);

        bytesDone = saturatingAdd(bytesDone, std::max<int64_t>(file.size, 0));
        if ((i + 1) % 10 == 0 || i == total - 1) {
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(total) + " files");
        }
        // Without known sizes the share of files is used instead: the third of 4 files gives
        // 0.375.
        const double fraction = totalBytes >= 1 ? 0.5 * static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                                : 0.5 * static_cast<double>(i + 1) / static_cast<double>(total);
        report(fraction, DownloadPhase::downloading(i + 1, total));
    }

    // Catches names that the listing did not contain at all. The extra names in alsoWanted are not
    // checked here.
    for (const auto& name : required) {
        if (!fs::exists(repoFolder / name)) throw HuggingFaceDownloadError::modelNotFound(name);
    }
    logger().info("Downloaded all required models for " + folderName);
}

// Removes the whole folder, including models that other callers keep in the same repository;
// clearModelGroup is the narrower choice.
void DownloadUtils::clearModelCache(Repo repo, const fs::path& directory) noexcept {
    std::error_code ignored;
    fs::remove_all(directory / std::string(repo.folderName()), ignored);
}

void DownloadUtils::clearAllModelCaches() noexcept {
    std::error_code ignored;
    // Each location has its own try block, so a failure to work out one directory does not keep
    // the other from being cleared.
    try {
        fs::remove_all(platform::applicationSupportDirectory() / "BrenvoAudio" / "Models", ignored);
    } catch (...) {
    }
    try {
        fs::remove_all(platform::homeDirectory() / ".cache" / "brenvoaudio" / "Models", ignored);
    } catch (...) {
    }
    logger().info("All model caches cleared");
}

}  // namespace brenvo
