// The session's view of the transcription coordinator. Kept in a file of its own: the runtime's
// records and the settings' records of the same names must not meet in one translation unit.
#include "KavelNativeApp/Meetings/MeetingTranscriber.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"

namespace kavel::app {

namespace {

// Fixes one meeting's backend, model, language mode and custom words at construction and passes
// the same set with each transcription call, so callers hand over only a file. Holds no other
// state; the results come straight from the coordinator, which it shares with other owners and
// keeps alive.
class CoordinatorMeetingTranscriber final : public MeetingTranscriber {
public:
    CoordinatorMeetingTranscriber(std::shared_ptr<TranscriptionCoordinator> coordinator,
                                  const MeetingTranscriptionChoice& choice)
        : coordinator_(std::move(coordinator)),
          backend_{.backend = choice.backend, .model = choice.model},
          multilingual_(choice.multilingual) {
        // A word without a replacement gets a dictionary with no "replacement" key at all, so it
        // stays distinguishable from a word whose replacement is an empty string.
        for (const auto& [word, replacement] : choice.customWords) {
            CustomWordDictionary dictionary{{"word", word}};
            if (replacement) dictionary.emplace("replacement", *replacement);
            customWords_.push_back(std::move(dictionary));
        }
    }

    std::shared_ptr<brenvo::VadManager> vadManager() override { return coordinator_->getVadManager(); }

    SpeechTranscriptionResult transcribeChunk(const std::filesystem::path& file) override {
        return coordinator_->transcribeMeetingChunk(file, backend_, multilingual_, customWords_);
    }

    SpeechTranscriptionResult transcribeWhole(const std::filesystem::path& file) override {
        return coordinator_->transcribeMeeting(file, backend_, multilingual_, customWords_);
    }

    std::optional<std::vector<brenvo::TimedSpeakerSegment>> diarize(const std::filesystem::path& file) override {
        auto result = coordinator_->diarizeSystemAudio(file);
        // No result stays none, which a caller can tell apart from a diarization that ran and
        // returned an empty segment list.
        if (!result) return std::nullopt;
        return std::move(result->segments);
    }

private:
    std::shared_ptr<TranscriptionCoordinator> coordinator_;
    BackendOption backend_;
    bool multilingual_;
    std::vector<CustomWordDictionary> customWords_;
};

}  // namespace

std::shared_ptr<MeetingTranscriber> makeCoordinatorMeetingTranscriber(
    std::shared_ptr<TranscriptionCoordinator> coordinator, MeetingTranscriptionChoice choice) {
    // The choice is copied into the transcriber here, so later changes to the caller's settings do
    // not reach a meeting already under way.
    return std::make_shared<CoordinatorMeetingTranscriber>(std::move(coordinator), choice);
}

}  // namespace kavel::app
