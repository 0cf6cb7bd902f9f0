/*
 * Gives runtime tests a private world: a home with synthetic models, a hub that cannot be reached,
 * a temporary folder, and audio whose recognised text is known in advance. The models are built
 * once per process and copied into one home per detector kind, which later environments of that
 * kind share. A test that writes models of its own should therefore use another home.
 * parakeetAudio and parakeetText belong together: the first encodes tokens as samples, the second
 * gives the text expected for them.
 */
#include "RuntimeFixture.h"

#include "BrenvoAudio/ASR/AsrModels.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/ML/ModelBuilder.h"

#include <fstream>
#include <map>

namespace kavel::app::testing {
namespace fs = std::filesystem;

namespace {

fs::path modelsRoot(const fs::path& home) {
    return home / "Library" / "Application Support" / "BrenvoAudio" / "Models";
}

// The synthetic model sets are compiled once per process and copied into each home.
const fs::path& parakeetTemplate() {
    // Declared before the path because its initialiser writes into this folder. Both stay until
    // the process ends.
    static testsupport::TemporaryDirectory folder;
    static const fs::path root = [] {
        testsupport::ParakeetModelOptions v2;
        // The v2 and v3 models differ in their blank token; v3 takes the default options.
        v2.blankId = 1024;
        testsupport::writeParakeetRepository(
            folder / std::string(brenvo::repository(brenvo::AsrModelVersion::v2).folderName()), v2);
        testsupport::writeParakeetRepository(
            folder / std::string(brenvo::repository(brenvo::AsrModelVersion::v3).folderName()), {});
        testsupport::writeCompiledModel(folder / "speaker-diarization-coreml", testsupport::segmentationModel());
        testsupport::writeCompiledModel(folder / "speaker-diarization-coreml", testsupport::embeddingModel());
        return folder.path();
    }();
    return root;
}

const fs::path& homeWith(Detector detector) {
    static testsupport::TemporaryDirectory homes;
    static std::map<Detector, fs::path> made;
    // A home that was already made is reused as it stands, including whatever a test has left in
    // it.
    if (const auto found = made.find(detector); found != made.end()) return found->second;
    const fs::path home = homes / ("home-" + std::to_string(static_cast<int>(detector)));
    const fs::path models = modelsRoot(home);
    fs::create_directories(models);
    for (const auto& entry : fs::directory_iterator(parakeetTemplate())) {
        const bool diarizer = entry.path().filename() == "speaker-diarization-coreml";
        // Detector::none leaves out the diarizer as well as the detector, so both loads fail.
        if (diarizer && detector == Detector::none) continue;
        fs::copy(entry.path(), models / entry.path().filename(), fs::copy_options::recursive);
    }
    if (detector != Detector::none) {
        testsupport::writeCompiledModel(models / "silero-vad-coreml", detector == Detector::energy
                                                                          ? testsupport::energyVadModel()
                                                                          : testsupport::echoVadModel());
    }
    // Entered only once all models are in place, so a failed copy leaves no half-filled home to be
    // found later. References to map values stay valid when other homes are added.
    return made.emplace(detector, home).first->second;
}

}  // namespace

RuntimeEnvironment::RuntimeEnvironment(Detector detector) {
    environment_.set("HOME", homeWith(detector).string());
    // Makes a missing model fail instead of being downloaded from a real hub.
    environment_.set("REGISTRY_URL", "http://127.0.0.1:9");
    environment_.set("TMPDIR", temporary_.path().string());
    // dictationFiles searches only the temporary folder, so a runtime folder inherited from the
    // session must not take its place.
    environment_.unset("XDG_RUNTIME_DIR");
}

std::vector<fs::path> RuntimeEnvironment::dictationFiles() const {
    std::vector<fs::path> files;
    // If the temporary folder cannot be opened, the list is simply empty.
    std::error_code error;
    for (const auto& base : fs::directory_iterator(temporary_.path(), error)) {
        const fs::path folder = base.path() / "kavel-dictation-audio";
        // Skips entries without that subfolder, including plain files such as a test's own
        // "chunk.wav".
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    }
    return files;
}

fs::path writeWavFile(const fs::path& file, const std::vector<float>& samples) {
    const auto bytes = TemporaryWav::encode(samples);
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::vector<float> parakeetAudio(const std::vector<int>& tokens, std::size_t sampleCount) {
    std::vector<testsupport::TokenEvent> events;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Spaces the tokens six frames apart, starting at frame 3: three tokens land on frames 3,
        // 9 and 15, which keeps their start times in order.
        events.push_back({.frame = static_cast<long>(3 + 6 * i), .token = tokens[i]});
    }
    return testsupport::tokenAudio(sampleCount, events);
}

std::string parakeetText(const std::vector<int>& tokens) {
    std::string text;
    for (int token : tokens) text += testsupport::parakeetPiece(token);
    // The first piece may bring a leading space, which the recognised text does not have: " w10"
    // becomes "w10". No tokens, or only spaces, give an empty string.
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace kavel::app::testing
