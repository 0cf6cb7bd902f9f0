/*
 * Builds the synthetic model sets that the speech tests share. A set is written to a temporary
 * folder, loaded through the ordinary loader and kept in a function-local static, so the cost is
 * paid on the first request and later callers get the same object. Callers must treat the folders
 * as read-only and copy them before changing anything.
 */
#include "ParakeetFixture.h"

#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

namespace brenvo::testing {
namespace {

SyntheticModelSet makeSet(const testsupport::ParakeetModelOptions& options, AsrModelVersion version) {
    // This static finishes construction inside the first makeSet call, before the set being built,
    // and is therefore destroyed after it.
    static testsupport::TemporaryDirectory root;  // outlives the model sets made from it
    // Nothing here may reach a network: a complete folder loads without the hub.
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");
    SyntheticModelSet set;
    set.folder = root.path() / "Models" / std::string(repository(version).folderName());
    testsupport::writeParakeetRepository(set.folder, options);
    set.models = AsrModels::load(set.folder, std::nullopt, version);
    return set;
}

}  // namespace

const SyntheticModelSet& v3Models() {
    static const SyntheticModelSet set = makeSet({}, AsrModelVersion::v3);
    return set;
}

const SyntheticModelSet& v2TimeMajorModels() {
    testsupport::ParakeetModelOptions options;
    options.blankId = 1024;
    options.encoderTimeMajor = true;
    options.decoderOutputTimeMajor = true;
    // The options are filled in on each call, but makeSet runs for the first one alone.
    static const SyntheticModelSet set = makeSet(options, AsrModelVersion::v2);
    return set;
}

std::string expectedText(const std::vector<int>& tokens) {
    std::string text;
    for (int token : tokens) text += testsupport::parakeetPiece(token);
    // Leading spaces go and inner ones stay: " a b" becomes "a b". Text made of nothing but
    // spaces, or no tokens, gives an empty string.
    auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace brenvo::testing
