#pragma once
// Fetches one file from a URL and keeps it at a fixed place, unless it is already there.
//
//   using brenvo::AssetDownloader;
//   AssetDownloader::Descriptor d{"vocab_index.json", url, cacheDir / "vocab_index.json",
//                                 /*skipIfExists*/ true,
//                                 AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter)};
//   std::filesystem::path where = AssetDownloader::ensure(d, DownloadUtils::sharedSession(), logger);
//
// No retries, no resumption, no content check; nothing is written for a non-2xx answer. File mode
// fetches into a private temporary file beside the destination and hands it to the mover.
// Thread-safety: stateless; writers and movers must be callable from any thread.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/LocalizedError.h"
#include "Platform/Net/HttpSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace brenvo {

class AssetDownloader {
public:
    /// Stores the fetched bytes at the destination; may throw.
    using DataWriter = std::function<void(const std::vector<uint8_t>& bytes, const std::filesystem::path& destination)>;
    /// Puts the fetched temporary file at the destination; may throw.
    using FileMover =
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;

    /// How the body is stored: in memory then a writer, or a temporary file then a mover.
    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter writer;
        FileMover mover;

        static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
        static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
    };

    struct Descriptor {
        std::string description;  // names the asset in log lines and errors
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = true;  // an existing entry at the destination is taken as is
        TransferMode transferMode;
    };

    /// `what()`: "Unexpected response (status <code>) while downloading <description>".
    class Error : public platform::LocalizedError {
    public:
        enum class Case { invalidResponse };
        static Error invalidResponse(const std::string& description, int statusCode) {
            return Error(description, statusCode);
        }
        Case errorCase() const { return Case::invalidResponse; }
        const std::string& description() const { return description_; }
        /// -1 when the answer was not an HTTP response.
        int statusCode() const { return statusCode_; }

    private:
        Error(const std::string& description, int statusCode)
            : LocalizedError("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                             description),
              description_(description),
              statusCode_(statusCode) {}
        std::string description_;
        int statusCode_;
    };

    AssetDownloader() = delete;

    /// Writes atomically: a temporary file beside the destination replaces it in one step.
    static void defaultDataWriter(const std::vector<uint8_t>& bytes, const std::filesystem::path& destination);
    /// Removes whatever is at the destination, then moves the source there.
    static void defaultFileMover(const std::filesystem::path& source, const std::filesystem::path& destination);

    /// The destination, fetched unless `skipIfExists` and something is there already.
    static std::filesystem::path ensure(const Descriptor& descriptor, const platform::HttpSession& session,
                                        const AppLogger& logger, std::stop_token stop = {});

    /// The body of a 2xx answer; Error::invalidResponse otherwise.
    static std::vector<uint8_t> fetchData(const std::string& url, const std::string& description,
                                          const platform::HttpSession& session, const AppLogger& logger,
                                          std::stop_token stop = {});
};

}  // namespace brenvo
