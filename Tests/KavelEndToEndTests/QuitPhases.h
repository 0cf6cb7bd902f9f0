#pragma once
// The phases of the real program that a quit is made in, shared by the quit tests and the quit
// benchmark: the model (of small.en's real size, so whisper.cpp takes a while to load it and to
// recognise a dictation) is on disk and onboarding done, Left Alt the dictation key. The start
// loads the model, a hold records, the release hands the recording to whisper.cpp.
//
//   endtoend::QuitPhaseProgram program(root, model);    // model: a file writeWhisperModel made
//   ASSERT_TRUE(program.reach(endtoend::QuitPhase::recording));
//   program.app.signal(SIGTERM);
#include "EndToEndSupport.h"

namespace endtoend {

enum class QuitPhase { idle, modelLoad, recording, transcribing };

class QuitPhaseProgram {
    testsupport::FakeModelHub hub_;  // nothing served: the engine's other models stay absent

public:
    QuitPhaseProgram(const fs::path& root, const fs::path& model)
        : home(root), log(root / "kavel.log"), app(start(model)) {}

    bool logged(const std::string& line) const { return readAll(log).find(line) != std::string::npos; }

    /// Waits until the program is in `phase` (for the recording phases, Left Alt is held down).
    bool reach(QuitPhase phase) {
        if (phase == QuitPhase::modelLoad) return eventually([&] { return logged("[whisper.cpp] loading model"); }, 60);
        if (!eventually([&] { return logged("[whisper.cpp] model ready"); }, 120)) return false;
        if (phase == QuitPhase::idle) return true;
        if (!pressUntilRecording("Alt_L", log)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // some speech to recognise
        if (phase == QuitPhase::recording) return true;
        xdotool({"keyup", "Alt_L"});
        return eventually([&] { return logged("[kavel-native] transcribing with whisper.cpp"); }, 10);
    }

    /// Whether the program is still in `phase` (a fast machine may have ended it already).
    bool stillIn(QuitPhase phase) const {
        switch (phase) {
            case QuitPhase::modelLoad:
                return !logged("[whisper.cpp] model ready");
            case QuitPhase::transcribing:
                return !logged("[kavel-native] whisper.cpp result");
            default:
                return true;
        }
    }

    /// Lets the dictation key go (held in the recording phase).
    static void releaseKey() { xdotool({"keyup", "Alt_L"}); }

    ProgramHome home;
    fs::path log;
    BackgroundProcess app;

private:
    BackgroundProcess start(const fs::path& model) {
        testsupport::writeFile(home.support() / "config.json",
                               R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                                   "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
        const fs::path models = home.home() / ".cache/kavel/models";
        fs::create_directories(models);
        fs::create_hard_link(model, models / offeredModelFile);
        return BackgroundProcess(KAVEL_APP, {}, home.environment(hub_), log);
    }
};

}  // namespace endtoend
