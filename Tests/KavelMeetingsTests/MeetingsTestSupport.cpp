/*
 * Supplies the meeting tests with a loopback language-model client, recorders fed by fake inputs,
 * a header filter, a search for leftover WAV files and builders for streamed reply text. The
 * recorder helper fills factories in the session's services and returns the matching handles, so a
 * test keeps control of inputs that the session's recorders appear to own.
 */
#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <strings.h>

namespace kavel::app::testing {

std::map<std::string, std::string> applicationHeaders(const testsupport::FakeLanguageModelServer::Request& request) {
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Accept") == 0 ||
            strcasecmp(name.c_str(), "Accept-Encoding") == 0)
            continue;
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            // Checked here because the field is left out of the result, so a wrong length would
            // otherwise go unnoticed.
            EXPECT_EQ(value, std::to_string(request.body.size()));
            continue;
        }
        // emplace() refuses a name already present, which exposes a repeated header. The map
        // compares names exactly, so two spellings that differ in case count as two fields.
        EXPECT_TRUE(fields.emplace(name, value).second) << "header sent twice: " << name;
    }
    return fields;
}

std::shared_ptr<LanguageModelClient> clientFor(const testsupport::FakeLanguageModelServer& server,
                                               LanguageModelClient::TokenSource tokens, double idleTimeoutSeconds) {
    return std::make_shared<LanguageModelClient>(LanguageModelClient::Options{
        .endpoints = LanguageModelClient::Endpoints::under(server.baseURL(), server.baseURL(), server.baseURL()),
        .tokenSource = std::move(tokens),
        .tokenQueue = nullptr,
        .idleTimeoutSeconds = idleTimeoutSeconds});
}

namespace {

// The recorders take ownership of their input; the fake stays shared with the test.
struct ForwardingInput final : platform::AudioInput {
    // Shares the fake instead of taking it over, so destroying a recorder destroys this wrapper
    // but not the input the test is holding.
    explicit ForwardingInput(std::shared_ptr<testsupport::FakeAudioInput> input) : input(std::move(input)) {}
    platform::AudioFormat outputFormat() override { return input->outputFormat(); }
    void installTap(uint32_t frames, Tap tap) override { input->installTap(frames, std::move(tap)); }
    void removeTap() override { input->removeTap(); }
    void start() override { input->start(); }
    void stop() override { input->stop(); }
    std::shared_ptr<testsupport::FakeAudioInput> input;
};

}  // namespace

std::pair<std::shared_ptr<testsupport::FakeAudioInput::Handle>, std::shared_ptr<testsupport::FakeAudioInput::Handle>>
useFakeRecorders(MeetingSession::Services& services) {
    auto mic = std::make_shared<testsupport::FakeAudioInput>(platform::AudioFormat{});
    auto system = std::make_shared<testsupport::FakeAudioInput>(platform::AudioFormat{});
    // The factory captures the shared fake, so a recorder made later is fed by the very input
    // whose handle is returned below.
    services.makeMicRecorder = [mic] {
        return std::make_unique<StreamingMicRecorder>(std::make_unique<ForwardingInput>(mic));
    };
    services.makeSystemAudioRecorder = [system] {
        return std::make_unique<SystemAudioRecorder>(std::make_unique<ForwardingInput>(system));
    };
    return {mic->handle(), system->handle()};
}

// The order is whatever the file system yields, so callers should compare counts or sort first. A
// missing `root` throws.
std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    return files;
}

std::string event(const std::string& json) {
    // The blank line ends the event; without it a reader of the stream would go on waiting for
    // more fields.
    return "data: " + json + "\n\n";
}

std::string delta(const std::string& text) {
    // Serialising escapes quotes and line breaks in `text`, so the payload stays on a single data
    // line.
    return event(nlohmann::json{{"type", "response.output_text.delta"}, {"delta", text}}.dump());
}

}  // namespace kavel::app::testing
