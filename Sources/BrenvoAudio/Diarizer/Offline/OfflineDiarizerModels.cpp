/*
 * Loads the models and the PLDA psi vector that offline diarization runs on, and returns them as
 * one record. The load goes through DownloadUtils twice, because the compute units are chosen per
 * call and the filter bank uses a different setting from the other three models. The psi values
 * come last, from a JSON file whose Base64 text is decoded here into bytes and then into floats.
 * Nothing partial is returned: a missing model, a missing parameters file or a malformed field
 * ends the load with an exception.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerModels.h"
#include "Platform/Core/NumberFormat.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

// The logger is a function-local static, so it is built on first use and shared by the later
// calls.
const AppLogger& offlineDiarizerModelsLogger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

// Standard Base64; characters outside the alphabet are skipped. Nothing for a malformed text
// (padding before the end, or a lone trailing character).
std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text) {
    // Each symbol adds 6 bits to the buffer, and a byte leaves as soon as 8 are waiting. For
    // example "AACAPw==" gives the bytes 00 00 80 3F, which loadPLDAPsi reads as the float 1.0.
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0, symbols = 0;
    bool padding = false;
    for (const char ch : text) {
        int value;
        if (ch >= 'A' && ch <= 'Z')
            value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            value = ch - '0' + 52;
        else if (ch == '+')
            value = 62;
        else if (ch == '/')
            value = 63;
        else if (ch == '=') {
            // Padding only sets a flag, so trailing "=" signs and line breaks pass, while a data
            // symbol after one makes the text malformed.
            padding = true;
            continue;
        } else
            continue;
        if (padding) return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            // Bits already emitted stay in the buffer's upper part; the mask drops them here and
            // later shifts push them out of the 32-bit value.
            bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // One symbol left over from a group of four carries only 6 bits, too few for a byte. Two or
    // three left over give one or two bytes, and their spare low bits are dropped.
    if (symbols % 4 == 1) return std::nullopt;
    return bytes;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models";
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<platform::ml::ModelConfiguration>&,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path directory = from.value_or(defaultModelsDirectory());
    offlineDiarizerModelsLogger().info("Loading offline diarization models from " + directory.string());
    // The clock covers both model loads and the psi file, so the stored duration is the time of
    // the whole load.
    const auto start = std::chrono::steady_clock::now();
    namespace names = ModelNames::OfflineDiarizer;
    const std::string segmentationFile(names::segmentationFile), embeddingFile(names::embeddingFile),
        pldaRhoFile(names::pldaRhoFile), fbankFile(names::fbankFile);

    auto first = DownloadUtils::loadModels(Repo::diarizer, {segmentationFile, embeddingFile, pldaRhoFile}, directory,
                                           ComputeUnits::all, std::string("offline"), progressHandler);
    // Looks a model up by file name and turns its absence into an error that names the model,
    // instead of letting an empty entry travel on.
    auto take = [](DownloadUtils::ModelMap& map, const std::string& file, const char* name) {
        auto found = map.find(file);
        if (found == map.end()) throw OfflineDiarizationError::modelNotLoaded(name);
        return found->second;
    };
    platform::ml::Model segmentation = take(first, segmentationFile, "Segmentation");
    platform::ml::Model embedding = take(first, embeddingFile, "Embedding");
    platform::ml::Model pldaRho = take(first, pldaRhoFile, "PldaRho");
    // A second call is needed because the compute units apply to the whole list of files passed
    // in.
    auto second = DownloadUtils::loadModels(Repo::diarizer, {fbankFile}, directory, ComputeUnits::cpuOnly,
                                            std::string("offline"), progressHandler);
    platform::ml::Model fbank = take(second, fbankFile, "FBank");
    std::vector<double> psi = loadPLDAPsi(directory);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineDiarizerModelsLogger().info(std::string("Offline diarization models ready (compile: ") +
                                       platform::formatFixed(duration, 3) +
                                       "s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
    // The values must follow the field order of the struct. All four models have the same type, so
    // a swapped pair would still compile.
    return {segmentation, fbank, embedding, pldaRho, std::move(psi), duration};
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    // The order is the priority: the first existing file wins, even if it later proves unreadable
    // or malformed, and the others are then not tried.
    const std::array<fs::path, 3> candidates{directory / "plda-parameters.json",
                                             directory / "speaker-diarization-coreml" / "plda-parameters.json",
                                             directory / "speaker-diarization-offline" / "plda-parameters.json"};
    const fs::path* found = nullptr;
    for (const auto& candidate : candidates) {
        if (fs::exists(candidate)) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    std::ifstream in(*found, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot read PLDA parameters", *found, std::make_error_code(std::errc::io_error));
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Invalid JSON leaves as the library's own parse exception; the checks below cover valid JSON
    // with the wrong structure.
    const nlohmann::json json = nlohmann::json::parse(text);
    const auto decodeFailure = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!json.is_object() || !json.contains("tensors") || !json["tensors"].is_object()) throw decodeFailure();
    const auto& tensors = json["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object()) throw decodeFailure();
    const auto& psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string()) throw decodeFailure();
    const auto bytes = decodeBase64(psi["data_base64"].get<std::string>());
    if (!bytes) throw decodeFailure();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values;
    values.reserve(bytes->size() / 4);
    // Four bytes make one value, lowest byte first, assembled by shifts so that the result does
    // not depend on the machine's byte order. Trailing bytes that do not fill a value are ignored:
    // 10 bytes give 2 values.
    for (size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        const uint32_t bits = static_cast<uint32_t>((*bytes)[i]) | static_cast<uint32_t>((*bytes)[i + 1]) << 8 |
                              static_cast<uint32_t>((*bytes)[i + 2]) << 16 |
                              static_cast<uint32_t>((*bytes)[i + 3]) << 24;
        values.push_back(static_cast<double>(std::bit_cast<float>(bits)));
    }
    return values;
}

}  // namespace brenvo
