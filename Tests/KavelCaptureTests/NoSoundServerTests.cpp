/*
 * Checks how the recorders fail when PULSE_SERVER names a socket that does not exist. The
 * microphone recorders report a DomainError with their own domain, while system audio lets an
 * AudioCaptureError through. After a refused start, stop() returns nothing.
 */
#include "CaptureTestSupport.h"
#include "KavelNativeApp/Runtime/MicrophoneRecorder.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "KavelNativeApp/Runtime/SystemAudioRecorder.h"
#include "Platform/AudioCapture/AudioCaptureError.h"
#include "Platform/Core/DomainError.h"

#include <gtest/gtest.h>

namespace {

// The real capture layer, pointed at a sound server that is not there.
struct NoServer {
    // The socket path lies in this test's own folder and nothing creates it, so connecting fails
    // whatever sound server the machine runs.
    NoServer() { environment.set("PULSE_SERVER", "unix:" + (temporary.path() / "no-server").string()); }
    capturetest::PrivateTemporaryFolder temporary;
    testsupport::ScopedEnvironment environment;
};

// Requires a DomainError with exactly this domain, code and text. An exception of another type is
// not caught here and fails the calling test.
void expectDomainError(const std::function<void()>& action, const std::string& domain, int code,
                       const std::string& description) {
    try {
        action();
        ADD_FAILURE() << "expected " << domain << " " << code;
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), domain);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.what(), description);
    }
}

TEST(NoSoundServer, MicrophonesReportNoInput) {
    NoServer none;
    kavel::app::MicrophoneRecorder dictation;
    expectDomainError([&] { dictation.prepare(); }, "MicrophoneRecorder", 1, "No audio input available");
    expectDomainError([&] { dictation.start(); }, "MicrophoneRecorder", 1, "No audio input available");
    EXPECT_EQ(dictation.stop(), std::nullopt);

    kavel::app::StreamingMicRecorder meeting;
    expectDomainError([&] { meeting.prepare(); }, "StreamingMicRecorder", 1, "No audio input available");
}

TEST(NoSoundServer, SystemAudioIsRefusedAndLeavesNoFile) {
    NoServer none;
    kavel::app::SystemAudioRecorder recorder;
    try {
        recorder.start();
        FAIL() << "expected a refusal";
    } catch (const platform::AudioCaptureError& error) {
        EXPECT_EQ(error.errorCase(), platform::AudioCaptureError::Case::noServer);
    }
    // The refusal must not leave a started recording behind in the folder.
    EXPECT_TRUE(none.temporary.filesIn("kavel-system-audio").empty());
    EXPECT_EQ(recorder.stop(), std::nullopt);
}

}  // namespace
