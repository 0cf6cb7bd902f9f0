#include "KavelNativeApp/Controller/RuntimePaths.h"

#include "Platform/Core/DomainError.h"

namespace fs = std::filesystem;

namespace kavel::app {

namespace {

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A source tree holds assets/kavel.png; the icon name of the Linux build.
std::optional<RuntimePaths> sourceTreeAt(fs::path folder, int levels) {
    for (int i = 0; i < levels && !folder.empty(); ++i) {
        if (isFile(folder / "assets/kavel.png"))
            return RuntimePaths{folder, folder / "assets/kavel_menu_template.png", folder / "assets/kavel.png", {}};
        const fs::path parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

}  // namespace

fs::path RuntimePaths::fontsFolder() const {
    return bundlePath ? repoRoot / "fonts" : repoRoot / "assets/fonts";
}

RuntimePaths RuntimePaths::resolve(const fs::path& executableDirectory, const fs::path& workingDirectory) {
    if (!executableDirectory.empty()) {
        const fs::path share = executableDirectory.parent_path() / "share/kavel";
        const fs::path menu = share / "kavel_menu_template.png";
        const fs::path icon = share / "kavel.png";
        if (isFile(menu) || isFile(icon)) return RuntimePaths{share, menu, icon, share};
        // A build tree: the executable lives somewhere below the source root's build folder, and
        // the build writes the source root beside it.
        if (auto tree = sourceTreeAt(executableDirectory, 8)) return *tree;
    }
    if (auto tree = sourceTreeAt(workingDirectory, 8)) return *tree;
    throw platform::DomainError(errorDomain, 1, notFoundDescription);
}

}  // namespace kavel::app
