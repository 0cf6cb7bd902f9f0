#pragma once
// GGML's CPU code for whisper.cpp. The build makes it once for each kind of CPU GGML knows
// (libggml-cpu-<kind>.so: on x86-64 x64, sse42, haswell, skylakex, zen4, …), in the folder of the
// GGML library the program links, found from where that library was loaded (no variable points
// there). Before the first model loads, the kind that fits this CPU best (GGML's own score of each
// file: the widest vectors and most instructions the CPU has) is loaded, once a process, and named
// in one line:
//   "[whisper.cpp] CPU code: zen4 (SSE3 SSSE3 AVX AVX2 F16C FMA BMI2 AVX512 AVX512_VBMI
//    AVX512_VNNI AVX512_BF16 LLAMAFILE REPACK, libggml-cpu-zen4.so)"
// A file of the build that is missing or cannot be loaded is an error naming it: the program never
// runs slower code in its place. From the first call on, GGML's and whisper.cpp's own log lines
// ("load_backend: loaded CPU backend from …", "whisper_model_load: …") go to the program's system
// log (com.kavel.app, Runtime), not to standard error.
//
//   const auto& code = kavel::app::WhisperCpuCode::load();      // throws std::runtime_error
//   const auto& forced = kavel::app::WhisperCpuCode::load("haswell");  // a test's choice
//
// Thread-safety: callable from any thread; the first call loads, later ones return that code.
#include <filesystem>
#include <string>
#include <vector>

namespace kavel::app {

class WhisperCpuCode {
public:
    /// The loaded CPU code: the best kind for this CPU, or the named `kind` when the first call
    /// gives one. Throws std::runtime_error naming the file when one is missing or does not load,
    /// when no kind runs on this CPU, or when another kind than the named one is loaded already.
    static const WhisperCpuCode& load(const std::string& kind = {});
    /// The kinds this program was built with, in the order of their names.
    static std::vector<std::string> kinds();
    /// The folder of the CPU code: that of the GGML library this program loaded.
    static std::filesystem::path folder();

    const std::string& kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }
    /// GGML's names of the instructions the code uses ("AVX2", "AVX512", …) and of its options
    /// ("LLAMAFILE").
    const std::vector<std::string>& features() const { return features_; }

private:
    std::string kind_;
    std::filesystem::path file_;
    std::vector<std::string> features_;
};

}  // namespace kavel::app
