#pragma once
// Where the application's resources (icon, menu image, fonts) were found.
//
//   auto paths = kavel::app::RuntimePaths::resolve(executableDirectory);   // throws DomainError
//   paths.fontsFolder();   // <root>/fonts installed, <root>/assets/fonts in a source or build tree
//
// Resolution order: an installed layout (<executable folder>/../share/kavel, holding the menu image
// or the icon), then the source tree the build folder was made from (the folder of the executable
// and its parents, looking for assets/kavel.png), then, for development only, the working
// directory and up to seven of its parents. `bundlePath` is the installed share folder, absent in
// a source-tree run.
// Thread-safety: plain value; resolve touches only the file system.
#include <filesystem>
#include <optional>

namespace kavel::app {

struct RuntimePaths {
    std::filesystem::path repoRoot;
    std::optional<std::filesystem::path> menuIcon;
    std::optional<std::filesystem::path> appIcon;
    std::optional<std::filesystem::path> bundlePath;

    static constexpr const char* errorDomain = "KavelRuntime";
    static constexpr const char* notFoundDescription = "Could not locate app bundle or repo root.";

    /// The folder that holds the application's font files.
    std::filesystem::path fontsFolder() const;

    /// Throws platform::DomainError("KavelRuntime", 1, "Could not locate app bundle or repo root.").
    static RuntimePaths resolve(const std::filesystem::path& executableDirectory,
                                const std::filesystem::path& workingDirectory);
};

}  // namespace kavel::app
