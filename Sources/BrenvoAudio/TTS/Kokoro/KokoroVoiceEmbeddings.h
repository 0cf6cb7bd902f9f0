#pragma once
// Kokoro voices: a voice is a style vector (the model's "ref_s" input) read from the voice's JSON
// file, chosen for a chunk's token count, checked against the model's width and cached per process.
//
//   auto data = KokoroSynthesizer::fetchVoiceEmbeddingData("af_bella", 57, 256);   // data.vector, data.l2Norm
//   platform::ml::MultiArray ref = KokoroSynthesizer::loadVoiceEmbedding("af_bella", 57);  // needs a model cache bound
//
// Where a voice file is looked for, in order: "voices/<id>.json" under the current working
// directory, "<id>.json" under the current working directory, then
// <synthesis cache>/Models/kokoro/voices/<id>.json. A file in the working directory therefore
// takes precedence over the cached download: run synthesis from a directory you trust. An id that
// is not one plain file-name component is never looked up. A voice that cannot be resolved falls
// back to "af_heart". Decoded files and chosen vectors are cached until the process ends.
// Thread-safety: any thread; one lock guards single lookups and insertions of the two caches.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisRecords.h"
#include "Platform/ML/MultiArray.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo::KokoroSynthesizer {

struct VoiceEmbeddingPayload {
    std::filesystem::path sourceURL;
    nlohmann::json json;
};

struct VoiceEmbeddingData {
    std::string voiceID;  // the voice used: the requested one or "af_heart"
    std::vector<float> vector;
    float l2Norm = 0.0f;
};

/// Whether the voice's decoded file is already cached (read under the lock).
bool hasCachedVoiceEmbeddingPayload(const std::string& voice);

std::vector<std::filesystem::path> candidateVoiceEmbeddingURLs(const std::string& voice,
                                                               const std::filesystem::path& cwd,
                                                               const std::filesystem::path& voicesDir);
/// The cached payload, else the first existing candidate read and decoded (read and JSON errors
/// thrown unchanged), else TTSError::modelNotFound with the checked paths.
VoiceEmbeddingPayload cachedVoiceEmbeddingPayload(const std::string& voice,
                                                  const std::vector<std::filesystem::path>& candidates);
/// The vector for a token count: a flat list, "embedding", the member named like the voice, the
/// numbered member at or below the count, else the first list member; nothing when none is a flat number list.
std::optional<std::vector<float>> parseVoiceEmbeddingVector(const nlohmann::json& json, const std::string& voice,
                                                            int64_t phonemeCount);
VoiceEmbeddingData fetchVoiceEmbeddingData(const std::string& voice, int64_t phonemeCount, int64_t expectedDimension);
/// One fetch per distinct token-id count of the entries.
std::unordered_map<int64_t, VoiceEmbeddingData> prepareVoiceEmbeddingCache(const std::string& voice,
                                                                           const std::vector<ChunkEntry>& entries,
                                                                           int64_t embeddingDimension);
/// The vector as a float32 [1, n] array, its width from the bound model cache.
platform::ml::MultiArray loadVoiceEmbedding(const std::string& voice, int64_t phonemeCount);

}  // namespace brenvo::KokoroSynthesizer
