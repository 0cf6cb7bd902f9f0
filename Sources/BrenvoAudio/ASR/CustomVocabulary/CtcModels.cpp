#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"

#include "BrenvoAudio/ModelNames.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

std::filesystem::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    Repo repo = variant == CtcModelVariant::ctc06b ? Repo(Repo::parakeetCtc06b) : Repo(Repo::parakeetCtc110m);
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models" / std::string(repo.folderName());
}

}  // namespace brenvo
