#pragma once
// Helpers of the meeting tests: the header fields a request carried beyond the transport's own,
// and the language-model client pointed at one loopback fake for all three services.
#include "KavelNativeApp/Meetings/LanguageModelClient.h"
#include "KavelNativeApp/Meetings/MeetingSession.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/FakeLanguageModelServer.h"

#include <map>
#include <memory>
#include <string>

namespace kavel::app::testing {

/// The request paths of the three services.
inline constexpr const char* whamPath = "/backend-api/wham/responses";
inline constexpr const char* chatPath = "/v1/chat/completions";
inline constexpr const char* openRouterPath = "/api/v1/chat/completions";

/// The fields the application set (Host, Accept, Accept-Encoding and Content-Length left out),
/// by name; each must appear once.
std::map<std::string, std::string> applicationHeaders(const testsupport::FakeLanguageModelServer::Request& request);

std::shared_ptr<LanguageModelClient> clientFor(const testsupport::FakeLanguageModelServer& server,
                                               LanguageModelClient::TokenSource tokens = {},
                                               double idleTimeoutSeconds = 60.0);

/// Answers of the runtime chosen by the test, for the paths the real runtime cannot be made to take.
class ScriptedTranscriber final : public MeetingTranscriber {
public:
    using Answer = std::function<SpeechTranscriptionResult(const std::filesystem::path&)>;
    Answer chunk = [](const std::filesystem::path&) { return SpeechTranscriptionResult{"chunk", {}}; };
    Answer whole = [](const std::filesystem::path&) {
        return SpeechTranscriptionResult{"system", {SpeechSegment{.start = 1, .end = 2, .text = "From the call."}}};
    };
    std::shared_ptr<brenvo::VadManager> vadManager() override { return nullptr; }
    SpeechTranscriptionResult transcribeChunk(const std::filesystem::path& file) override { return chunk(file); }
    SpeechTranscriptionResult transcribeWhole(const std::filesystem::path& file) override { return whole(file); }
    std::optional<std::vector<brenvo::TimedSpeakerSegment>> diarize(const std::filesystem::path&) override {
        return std::nullopt;
    }
};

/// Makes the session's recorders record from two fake inputs (16 kHz mono float) that the test
/// drives: (microphone, system audio).
std::pair<std::shared_ptr<testsupport::FakeAudioInput::Handle>, std::shared_ptr<testsupport::FakeAudioInput::Handle>>
useFakeRecorders(MeetingSession::Services& services);

/// Every WAV file below `root`.
std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& root);

/// A server-sent event line carrying `json`.
std::string event(const std::string& json);
/// A delta event of the streamed account reply.
std::string delta(const std::string& text);

}  // namespace kavel::app::testing
