/*
 * Wraps a command's data in an envelope with a time, database path and warnings, and prints it as
 * JSON. emitSuccess fills the envelope, the to_json overloads convert it, and emitJSON checks the
 * numbers, encodes the text and writes it. Encoding finishes before the first write, so a value
 * that cannot be encoded leaves the output untouched.
 */
#include "KavelCLI/SuccessEnvelope.h"

#include "Platform/Core/DateFormat.h"

#include <chrono>
#include <cmath>

namespace kavel::cli {

namespace {

// nlohmann writes NaN and infinities as null; the envelope must fail instead of lying.
void requireFiniteNumbers(const nlohmann::json& value, const std::string& where) {
    // Recurses with the path so far, so the error can name the spot: a NaN in the third list row
    // is reported at "data[2].durationSeconds". Integers, texts, booleans and null pass unchecked.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            const std::string spelled = std::isnan(number) ? "nan" : (number > 0 ? "inf" : "-inf");
            throw JSONEncodingError("Unable to encode the non-finite number " + spelled + " at " +
                                    (where.empty() ? std::string("the top level") : where) + ".");
        }
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            requireFiniteNumbers(member, where.empty() ? key : where + "." + key);
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            requireFiniteNumbers(value[i], where + "[" + std::to_string(i) + "]");
        }
    }
}

}  // namespace

JSONEncodingError::JSONEncodingError(const std::string& reason)
    : platform::LocalizedError("Failed to encode JSON output: " + reason) {}

void to_json(nlohmann::json& j, const SuccessEnvelope& value) {
    j = nlohmann::json::object();
    j["ok"] = value.ok;
    j["command"] = value.command;
    j["data"] = value.data;
    j["meta"] = value.meta;
}

void emitJSON(TextOutput& out, const nlohmann::json& value) {
    std::string encoded;
    try {
        requireFiniteNumbers(value, "");
        // Indents by two spaces and leaves non-ASCII text unescaped; the replace handler keeps one
        // malformed string from failing the whole document.
        encoded = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        throw JSONEncodingError(error.what());
    }
    out.write(encoded);
    out.flush();
    out.write("\n");
    out.flush();
    // Asked after both writes and flushes, so that an error which shows up at flush time is
    // noticed too.
    if (!out.good()) throw OutputWriteError("Failed to write the JSON output to standard output.");
}

void emitSuccess(TextOutput& out, std::string_view command, const nlohmann::json& data,
                 const std::filesystem::path& dbPath, const std::vector<std::string>& warnings) {
    SuccessEnvelope envelope;
    envelope.command = std::string(command);
    envelope.data = data;
    envelope.meta.generatedAt = platform::formatISO8601(std::chrono::system_clock::now());
    envelope.meta.dbPath = dbPath.string();
    envelope.meta.warnings = warnings;
    emitJSON(out, envelope);
}

}  // namespace kavel::cli
