/*
 * Writes synthetic model sets to disk and loads them, and converts between plain vectors and the
 * types the streaming manager takes and returns. The home folder and its models are function-local
 * statics built on first use: cachedV3Models() calls syntheticHome(), which calls root(), so the
 * temporary directory is constructed first and destroyed last.
 */
#include "SlidingWindowFixture.h"

#include "BrenvoAudio/Shared/AudioConverter.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>

namespace brenvo::testing {
namespace {

testsupport::TemporaryDirectory& root() {
    static testsupport::TemporaryDirectory directory;  // outlives every model set made in it
    return directory;
}

}  // namespace

const std::filesystem::path& syntheticHome() {
    static const std::filesystem::path home = [] {
        const auto path = root().path() / "home";
        testsupport::ScopedEnvironment environment;
        // HOME has to change before defaultCacheDirectory() is evaluated, so that the set lands in
        // this home's cache.
        environment.set("HOME", path.string());
        testsupport::writeParakeetRepository(AsrModels::defaultCacheDirectory(AsrModelVersion::v3));
        return path;
    }();
    return home;
}

const AsrModels& cachedV3Models() {
    static const AsrModels models = [] {
        testsupport::ScopedEnvironment environment;
        environment.set("HOME", syntheticHome().string());
        return AsrModels::load(AsrModels::defaultCacheDirectory(AsrModelVersion::v3), std::nullopt,
                               AsrModelVersion::v3);
    }();
    return models;
}

AsrModels poisonedModels(int token) {
    static int counter = 0;
    // The counter gives each call its own parent folder, so a poisoned set never overwrites
    // another set.
    const auto folder = root().path() / ("poisoned" + std::to_string(counter++)) /
                        std::string(repository(AsrModelVersion::v3).folderName());
    testsupport::ParakeetModelOptions options;
    options.failingDecoderToken = token;
    testsupport::writeParakeetRepository(folder, options);
    return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
}

platform::PCMBuffer pcmBuffer(const std::vector<float>& samples) {
    // Capacity is at least one frame even for no samples; the frame length set below still reports
    // the true count, 0.
    platform::PCMBuffer buffer(AudioConverter::defaultTargetFormat(),
                               static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

std::vector<StreamingTranscriptionUpdate> drain(const StreamingUpdateStream& stream) {
    // Finishing first lets the loop end once the queued updates are read.
    stream->finish();
    std::vector<StreamingTranscriptionUpdate> updates;
    while (auto update = stream->next()) updates.push_back(std::move(*update));
    return updates;
}

std::string tokenText(const std::vector<int>& tokens) {
    std::string text;
    for (int token : tokens) text += testsupport::parakeetPiece(token);
    // Pieces carry a leading space: " w10" and " w12" become "w10 w12".
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace brenvo::testing
