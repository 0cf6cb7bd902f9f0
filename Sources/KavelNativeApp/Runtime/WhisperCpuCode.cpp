/*
 * Picks one CPU build of GGML for the process, loads it and keeps a description of it. load()
 * works under a lock: it routes the libraries' log lines first, finds the directory through
 * folder(), asks scoreOf() about one named file or about each of kinds(), hands the winner to GGML
 * and stores the result in a static that later calls return. The static is filled last, so a call
 * that throws before that leaves nothing stored and the next call starts over.
 */
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"

#include "Platform/Log/UnifiedLog.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kavel::app {

namespace fs = std::filesystem;

namespace {

std::string fileOf(const std::string& kind) {
    return "libggml-cpu-" + kind + ".so";
}

// dlerror() clears its message as it returns it, so call this once for a failure and before
// another dl call; with no message pending it returns null.
std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

/// GGML's score of one file for this CPU: 0 when the CPU lacks an instruction it uses.
int scoreOf(const fs::path& file) {
    // The error_code form gives a path that cannot be examined the same message as an absent file,
    // instead of a filesystem exception.
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw std::runtime_error("whisper.cpp's CPU code " + file.filename().string() + " is missing from " +
                                 file.parent_path().string() + " (run scripts/bootstrap)");
    // RTLD_NOW makes unresolved symbols fail here, not at a later call. The handle closes when the
    // function ends, so scoring keeps no hold on a candidate; load() opens the chosen file again
    // through GGML.
    const std::unique_ptr<void, int (*)(void*)> library(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL), dlclose);
    if (!library)
        throw std::runtime_error("whisper.cpp's CPU code " + file.filename().string() +
                                 " does not load: " + loaderError());
    const auto score = reinterpret_cast<int (*)()>(dlsym(library.get(), "ggml_backend_score"));
    if (!score)
        throw std::runtime_error("whisper.cpp's CPU code " + file.filename().string() + " has no ggml_backend_score");
    return score();
}

platform::LogType typeOf(ggml_log_level level) {
    switch (level) {
        case GGML_LOG_LEVEL_DEBUG:
            return platform::LogType::debug;
        case GGML_LOG_LEVEL_WARN:
            return platform::LogType::defaultType;
        case GGML_LOG_LEVEL_ERROR:
            return platform::LogType::error;
        default:
            return platform::LogType::info;
    }
}

/// GGML's and whisper.cpp's own lines, into the program's system log instead of standard error.
/// A line may come in pieces (the later ones of level CONT), so each thread keeps its line until
/// it ends.
void toProgramLog(ggml_log_level level, const char* text, void*) {
    thread_local std::string line;
    thread_local platform::LogType type = platform::LogType::info;
    const auto emit = [](const std::string& whole) {
        if (!whole.empty()) platform::UnifiedLog::emit(runtimeLog::subsystem, runtimeLog::category, type, whole);
    };
    // A level other than CONT starts a new line, so an unfinished one is sent first, while `type`
    // still holds its own level.
    if (level != GGML_LOG_LEVEL_CONT) {
        emit(line);
        line.clear();
        type = typeOf(level);
    }
    line += text ? text : "";
    // One piece may hold several line ends or none: "a", a line end and "b" send "a" and leave "b"
    // waiting for the next piece.
    for (std::size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
        emit(line.substr(0, end));
        line.erase(0, end + 1);
    }
}

std::vector<std::string> featuresOf(ggml_backend_reg_t registration) {
    std::vector<std::string> names;
    const auto features = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(registration, "ggml_backend_get_features"));
    if (!features) return names;
    // GGML ends the array with an entry whose name is null. Only the exact value "1" counts, so a
    // feature reported as "0" or as some other number is left out.
    for (const ggml_backend_feature* feature = features(registration); feature && feature->name; ++feature)
        if (feature->value && std::string(feature->value) == "1") names.emplace_back(feature->name);
    return names;
}

}  // namespace

std::vector<std::string> WhisperCpuCode::kinds() {
    std::vector<std::string> names;
    std::istringstream list(KAVEL_WHISPER_CPU_KINDS);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

fs::path WhisperCpuCode::folder() {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load), &library) == 0 || !library.dli_fname)
        throw std::runtime_error("the folder of the GGML library is unknown");
    std::error_code error;
    // Links are resolved so that the CPU files are looked for beside the real library file; if
    // that fails, the path the dynamic loader gave is used.
    const fs::path file = fs::canonical(library.dli_fname, error);
    return (error ? fs::path(library.dli_fname) : file).parent_path();
}

const WhisperCpuCode& WhisperCpuCode::load(const std::string& kind) {
    static std::mutex mutex;
    static std::optional<WhisperCpuCode> loaded;
    std::lock_guard lock(mutex);
    if (!loaded) {
        // Before GGML's first line: the terminal shows the program's one line of CPU code.
        ggml_log_set(&toProgramLog, nullptr);
        whisper_log_set(&toProgramLog, nullptr);
        const fs::path directory = folder();
        WhisperCpuCode code;
        if (!kind.empty()) {
            code.kind_ = kind;
            if (scoreOf(directory / fileOf(kind)) == 0)
                throw std::runtime_error("whisper.cpp's CPU code " + fileOf(kind) + " does not run on this CPU");
        } else {
            // Every file is tried, so that a broken one is named on any CPU, not only on one it fits.
            int best = 0;
            for (const std::string& candidate : kinds()) {
                const int score = scoreOf(directory / fileOf(candidate));
                // Strictly greater: scores of 0, 3 and 3 choose the second candidate, since a tie
                // keeps the earlier one, and a score of 0 cannot win.
                if (score > best) {
                    best = score;
                    code.kind_ = candidate;
                }
            }
            if (best == 0)
                throw std::runtime_error("none of whisper.cpp's CPU code in " + directory.string() +
                                         " runs on this CPU");
        }
        code.file_ = directory / fileOf(code.kind_);
        ggml_backend_reg_t registration = ggml_backend_load(code.file_.c_str());
        if (!registration) throw std::runtime_error("whisper.cpp's CPU code " + fileOf(code.kind_) + " does not load");
        code.features_ = featuresOf(registration);
        std::string features;
        for (const std::string& feature : code.features_) features += feature + " ";
        // With no features, size() - 1 wraps to the largest value and substr still returns an
        // empty string; otherwise it cuts the trailing space.
        runtimeLog::line("[whisper.cpp] CPU code: " + code.kind_ + " (" + features.substr(0, features.size() - 1) +
                         (features.empty() ? "" : ", ") + fileOf(code.kind_) + ")");
        loaded = std::move(code);
    }
    // Also reached when the code was loaded by an earlier call: an empty `kind` accepts whatever
    // is there, a different name is refused because the choice cannot change.
    if (!kind.empty() && kind != loaded->kind_)
        throw std::runtime_error("whisper.cpp's CPU code " + loaded->kind_ + " is loaded already, not " + kind);
    return *loaded;
}

}  // namespace kavel::app
