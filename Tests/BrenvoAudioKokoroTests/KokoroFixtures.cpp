#include "KokoroFixtures.h"

#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kokorotests {

namespace {

// The process-wide synthesis state (vocabulary, lexicon, voices) reads $HOME: every test of this
// program runs with one private HOME whose cache holds the synthetic Kokoro repository.
class KokoroEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<testsupport::TemporaryDirectory>();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);  // nothing listens: no test reaches the public hub
        path_ = home_->path();
        testsupport::writeKokoroCache(kokoroFolder());
    }
    void TearDown() override { home_.reset(); }
    static std::filesystem::path path_;

private:
    std::unique_ptr<testsupport::TemporaryDirectory> home_;
};

std::filesystem::path KokoroEnvironment::path_;
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new KokoroEnvironment);

}  // namespace

const std::filesystem::path& testHome() {
    return KokoroEnvironment::path_;
}

std::filesystem::path kokoroFolder() {
    return testHome() / ".cache" / "brenvoaudio" / "Models" / "kokoro";
}

}  // namespace kokorotests
