#pragma once
// The one JSON document a successful command prints, and the writer that prints it.
//   kavel::cli::emitSuccess(out, "kavel-cli meetings list", rows, context.databaseURL, {});
// Keys come out sorted in every object (nlohmann::json keeps objects in a sorted map), pretty
// printed, followed by exactly one line feed. Optional payload fields are left out, never null.
// A value JSON cannot hold (a non-finite number) fails with JSONEncodingError and prints nothing;
// a failed write to the stream fails with OutputWriteError.
// Thread-safety: stateless; callers serialise writes to one stream.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/MetaBody.h"
#include "Platform/Core/LocalizedError.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::cli {

class JSONEncodingError : public platform::LocalizedError {
public:
    /// what() is "Failed to encode JSON output: " followed by `reason`.
    explicit JSONEncodingError(const std::string& reason);
};

class OutputWriteError : public platform::LocalizedError {
public:
    using platform::LocalizedError::LocalizedError;
};

struct SuccessEnvelope {
    bool ok = true;
    std::string command;
    nlohmann::json data;
    MetaBody meta;
};

void to_json(nlohmann::json& j, const SuccessEnvelope& value);

/// Encodes `value` (pretty, sorted keys; invalid UTF-8 in texts shown as U+FFFD) and writes it,
/// then a line feed as a separate write.
void emitJSON(TextOutput& out, const nlohmann::json& value);

/// Builds the envelope (ok, meta.schemaVersion 1, meta.generatedAt now, meta.dbPath) and emits it.
void emitSuccess(TextOutput& out, std::string_view command, const nlohmann::json& data,
                 const std::filesystem::path& dbPath, const std::vector<std::string>& warnings);

}  // namespace kavel::cli
