/*
 * Decides from file presence alone whether PocketTTS data must be fetched, then hands back folders
 * or loaded values. ensureModels comes first, since the folder it returns is what ensureConstants
 * and ensureVoice take; ensureMimiEncoder runs it itself before looking for the encoder. The
 * repository goes through DownloadUtils as a whole, the encoder is walked through a JSON tree
 * listing and fetched file by file, and a voice prompt is a single request. No result is
 * remembered between calls, so a file deleted meanwhile is noticed by the next check.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsResourceDownloader.h"

#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/ModelRegistry.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Net/Url.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <utility>
#include <vector>

namespace brenvo {

namespace {

namespace fs = std::filesystem;

const AppLogger& pocketTtsResourceDownloaderLogger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

const std::string& repository() {
    static const std::string path = Repo(Repo::pocketTts).remotePath();
    return path;
}

// Seconds, so 30 minutes; set on the listing requests and on the encoder's file downloads, not on
// the voice request.
constexpr double requestTimeout = 1800.0;
const std::string encoderFolderName(ModelNames::PocketTTS::mimiEncoderFile);

// Tests for an entry of that name and nothing more: an empty file counts, and so does a symbolic
// link whatever it points to, because the link is not followed. A path that cannot be queried
// counts as absent, since the error code overload does not throw.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

/// The codec state files the manifest lists, which an interrupted download may have left out. A
/// manifest that cannot be read names none: loading it reports that.
bool manifestFilesPresent(const fs::path& constants) {
    std::vector<uint8_t> bytes;
    try {
        // The handler's std::length_error lands in the catch below, so a manifest it refuses is
        // treated like an unreadable one.
        bytes = PocketTtsConstantsLoader::readBoundedFile(constants / "manifest.json",
                                                          PocketTtsSynthesizer::largestMimiManifestBytes,
                                                          [](std::uintmax_t, bool) { throw std::length_error(""); });
    } catch (const std::exception&) {
        return true;
    }
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so leaves by the next line.
    const nlohmann::json manifest = nlohmann::json::parse(bytes, nullptr, false);
    if (!manifest.is_object()) return true;
    const auto entries = manifest.find("mimi_init_state");
    if (entries == manifest.end() || !entries->is_object()) return true;
    for (const auto& [name, descriptor] : entries->items()) {
        if (!descriptor.is_object()) continue;
        const auto bytes = descriptor.find("bytes");
        // Only entries with a positive byte count need a file: "x" with bytes 16 requires
        // mimi_init_state/x.bin, while bytes 0 or no count requires nothing.
        if (bytes == descriptor.end() || !bytes->is_number_integer() || bytes->get<int64_t>() <= 0) continue;
        if (!itemExists(constants / "mimi_init_state" / (name + ".bin"))) return false;
    }
    return true;
}

/// Every file the model store reads from the models folder.
bool repositoryComplete(const fs::path& modelsFolder) {
    using namespace ModelNames::PocketTTS;
    // The encoder is not among these models, so its absence never causes the whole repository to
    // be fetched again.
    for (std::string_view model : {condStepFile, flowlmStepFile, flowDecoderFile, mimiDecoderFile}) {
        if (!PocketTtsResourceDownloader::isCompiledModelComplete(modelsFolder / model)) return false;
    }
    const fs::path constants = modelsFolder / constantsBinDir;
    for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model", "manifest.json"}) {
        if (!itemExists(constants / file)) return false;
    }
    return manifestFilesPresent(constants);
}

platform::HttpRequest listingRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = requestTimeout;
    if (auto token = DownloadUtils::huggingFaceToken()) request.setHeader("Authorization", "Bearer " + *token);
    return request;
}

// A body that is not JSON throws here. Valid JSON of another shape, such as an error object, is
// returned, and callers must pass it through isArrayOfObjects before walking it.
nlohmann::json fetchListing(const std::string& url) {
    const platform::HttpDataResponse response = DownloadUtils::sharedSession().get(listingRequest(url));
    return nlohmann::json::parse(response.body.begin(), response.body.end());
}

// An empty array passes, so a listing without files is not an error at this point.
bool isArrayOfObjects(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& entry : value) {
        if (!entry.is_object()) return false;
    }
    return true;
}

struct ListedFile {
    std::string path;
    int64_t size;
};

// Walks the tree depth first, with one more request per directory, and appends to the caller's
// list in listing order. Entries without a text path and type are skipped, as are types other than
// file and directory.
void collectFiles(const nlohmann::json& entries, std::vector<ListedFile>& files) {
    for (const auto& entry : entries) {
        const auto path = entry.find("path");
        const auto type = entry.find("type");
        if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
        if (*type == "file") {
            const auto size = entry.find("size");
            // -1 marks an unknown size. It must stay distinct from 0, which makes
            // downloadMimiEncoder create an empty file without any request.
            const int64_t bytes = size != entry.end() && size->is_number_integer() ? size->get<int64_t>() : -1;
            files.push_back({path->get<std::string>(), bytes});
        } else if (*type == "directory") {
            const std::string url =
                ModelRegistry::baseURL() + "/api/models/" + repository() + "/tree/main/" + path->get<std::string>();
            if (!platform::Url::parse(url)) throw ModelRegistry::Error::invalidURL(url);
            const nlohmann::json nested = fetchListing(url);
            // A nested listing of another shape adds no files, whereas the top listing in that
            // state fails the download.
            if (isArrayOfObjects(nested)) collectFiles(nested, files);
        }
    }
}

/// The listed path inside the encoder folder, or nothing when it would leave it.
std::optional<fs::path> confinedRelativePath(const std::string& listedPath) {
    // A path without the folder prefix is taken as already relative to the encoder folder. After
    // the prefix is cut, "weights//a.bin" becomes weights/a.bin, since empty components are
    // dropped, and "weights/../a.bin" gives nothing.
    const std::string prefix = encoderFolderName + "/";
    const std::string relative = listedPath.rfind(prefix, 0) == 0 ? listedPath.substr(prefix.size()) : listedPath;
    if (relative.empty() || relative.front() == '/') return std::nullopt;
    fs::path result;
    std::size_t start = 0;
    while (start <= relative.size()) {
        // Without a further slash, find returns npos and the minimum makes the rest of the text
        // the last component; start then becomes size + 1, which ends the loop.
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string component = relative.substr(start, slash - start);
        if (component == "." || component == "..") return std::nullopt;
        if (!component.empty()) result /= component;
        start = slash + 1;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace

bool PocketTtsResourceDownloader::isCompiledModelComplete(const fs::path& modelFolder) {
    return itemExists(modelFolder / "coremldata.bin") && itemExists(modelFolder / "model.pt");
}

fs::path PocketTtsResourceDownloader::cacheDirectory() {
    return TtsModels::getCacheDirectory();
}

fs::path PocketTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : cacheDirectory();
    const fs::path modelsFolder = base / "Models" / "pocket-tts";
    if (repositoryComplete(modelsFolder)) {
        pocketTtsResourceDownloaderLogger().info("PocketTTS models found in cache");
        return modelsFolder;
    }
    pocketTtsResourceDownloaderLogger().info("Downloading PocketTTS models from HuggingFace...");
    // The target is the parent folder "Models"; the files must end up in its "pocket-tts"
    // subfolder, the one tested above and returned below.
    DownloadUtils::downloadRepo(Repo::pocketTts, base / "Models", std::nullopt, progressHandler);
    return modelsFolder;
}

fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const fs::path modelsFolder = ensureModels(directory);
    const fs::path encoderFolder = modelsFolder / encoderFolderName;
    if (isCompiledModelComplete(encoderFolder)) {
        pocketTtsResourceDownloaderLogger().info("Mimi encoder found in cache");
        return encoderFolder;
    }
    pocketTtsResourceDownloaderLogger().info("Downloading Mimi encoder for voice cloning...");
    downloadMimiEncoder(modelsFolder);
    // The listing may have lacked one of the required files, or been empty, without any download
    // failing, so completeness is tested again before the folder is handed out.
    if (!isCompiledModelComplete(encoderFolder)) {
        throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    }
    return encoderFolder;
}

void PocketTtsResourceDownloader::downloadMimiEncoder(const fs::path& modelsFolder) {
    const fs::path encoderFolder = modelsFolder / encoderFolderName;
    // Created before the listing is known; if that fails, the empty folder left behind still
    // counts as incomplete and a later call tries again.
    fs::create_directories(encoderFolder);

    const nlohmann::json top = fetchListing(ModelRegistry::apiModels(repository(), "tree/main/" + encoderFolderName));
    if (!isArrayOfObjects(top)) throw PocketTTSError::downloadFailed("Failed to list Mimi encoder files");
    std::vector<ListedFile> files;
    collectFiles(top, files);
    pocketTtsResourceDownloaderLogger().info("Found " + std::to_string(files.size()) + " files in Mimi encoder");

    for (std::size_t i = 0; i < files.size(); ++i) {
        const ListedFile& file = files[i];
        const std::optional<fs::path> relative = confinedRelativePath(file.path);
        // One unacceptable path ends the whole download, but files already put in place stay.
        if (!relative) throw PocketTTSError::downloadFailed("Failed to download " + file.path);
        const fs::path destination = encoderFolder / *relative;
        const bool last = i + 1 == files.size();
        // This lets an interrupted download resume: a downloaded file gets its final name only
        // once complete, so one that exists is not fetched again.
        if (itemExists(destination)) continue;
        fs::create_directories(destination.parent_path());
        if (file.size == 0) {
            std::ofstream(destination, std::ios::binary).close();
            continue;
        }
        std::string encoded = platform::Url::percentEncodePath(file.path);
        const std::string url = ModelRegistry::resolveModel(repository(), encoded);
        // The temporary file sits in the destination's own folder, which keeps the rename below
        // within one file system, where it can put the file in place in a single step.
        const fs::path temporary = platform::createPrivateFile(destination.parent_path(), ".download-", "");
        try {
            platform::HttpRequest request;
            request.url = url;
            request.timeoutSeconds = requestTimeout;
            const platform::HttpResponse response = DownloadUtils::sharedSession().download(request, temporary);
            // Tested before the rename, so the body of an error reply never gets the final name,
            // under which later runs would skip it.
            if (response.statusCode < 200 || response.statusCode > 299) {
                throw PocketTTSError::downloadFailed("Failed to download " + file.path);
            }
            std::error_code ignored;
            // The destination may have appeared during the transfer. A failed removal is ignored
            // because the rename then reports the problem.
            if (itemExists(destination)) fs::remove_all(destination, ignored);
            fs::rename(temporary, destination);
        } catch (...) {
            std::error_code ignored;
            // A failed cleanup must not replace the error being passed on, hence the ignored code.
            fs::remove(temporary, ignored);
            throw;
        }
        // With 12 files all downloaded, this logs at 5, 10 and 12. Files skipped or created empty
        // still count in the position but never reach this line.
        if ((i + 1) % 5 == 0 || last) {
            pocketTtsResourceDownloaderLogger().info("Downloaded " + std::to_string(i + 1) + "/" +
                                                     std::to_string(files.size()) + " Mimi encoder files");
        }
    }
    pocketTtsResourceDownloaderLogger().info("Mimi encoder download complete");
}

PocketTtsConstantsBundle PocketTtsResourceDownloader::ensureConstants(const fs::path& repoDirectory) {
    return PocketTtsConstantsLoader::load(repoDirectory);
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice, const fs::path& repoDirectory) {
    const std::string cleaned = PocketTtsConstantsLoader::cleanVoiceName(voice);
    // An empty name would otherwise look for, and request, a file called just "_audio_prompt.bin".
    if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));
    const std::string fileName = cleaned + "_audio_prompt.bin";
    const fs::path promptFile = repoDirectory / "constants_bin" / fileName;
    // loadVoice receives the name as given, not the cleaned one, so the file name it derives must
    // stay the same as the one built here.
    if (itemExists(promptFile)) return PocketTtsConstantsLoader::loadVoice(voice, repoDirectory);

    pocketTtsResourceDownloaderLogger().info("Downloading voice '" + cleaned + "' from HuggingFace...");
    // A voice name may hold any letter: the address carries it percent-encoded.
    const std::string url =
        ModelRegistry::resolveModel(repository(), "constants_bin/" + platform::Url::percentEncodePath(fileName));
    pocketTtsResourceDownloaderLogger().debug("Fetching " + cleaned + " voice prompt from " + url);
    platform::HttpRequest voiceRequest;
    voiceRequest.url = url;
    const platform::HttpDataResponse response = DownloadUtils::sharedSession().get(voiceRequest);
    // Must come before the write: a saved error page would pass the presence test above on every
    // later call and be loaded as the voice.
    if (response.response.statusCode < 200 || response.response.statusCode > 299) {
        throw AssetDownloader::Error::invalidResponse(cleaned + " voice prompt", response.response.statusCode);
    }
    // The folder may not exist yet, as this method can be called with a directory that
    // ensureModels has not filled.
    fs::create_directories(promptFile.parent_path());
    AssetDownloader::defaultDataWriter(response.body, promptFile);
    pocketTtsResourceDownloaderLogger().info("Downloaded voice '" + cleaned + "' (" +
                                             std::to_string(response.body.size() / 1024) + " KB)");
    return PocketTtsConstantsLoader::loadVoice(voice, repoDirectory);
}

}  // namespace brenvo
