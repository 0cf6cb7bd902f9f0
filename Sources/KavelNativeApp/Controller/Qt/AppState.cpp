/*
 * Stores what the controller and the views write and tells the listeners. Each setter hands its
 * field, the new value and its signal to one of two helpers: one compares first and stays silent
 * on an equal value, the other announces without comparing. No setter touches a second property,
 * so properties that belong together are written and announced one after the other, and a slot may
 * run between the two writes.
 */
#include "KavelNativeApp/Controller/Qt/AppState.h"

namespace kavel::app {
namespace {

// Comparable properties: store, and announce only a real change.
template <typename T, typename Signal>
void assignIfChanged(AppState* state, T& field, T value, Signal signal) {
    // The type needs an operator==. Two empty optionals are equal, so clearing what is already
    // clear is silent.
    if (field == value) return;
    field = std::move(value);
    // Stored first, because directly connected slots run inside this call and read the new value
    // through the getter. A slot that writes the same value back ends at the comparison above.
    emit(state->*signal)();
}

// Lists, statistics and the settings record: every write is announced.
template <typename T, typename Signal>
void assignAlways(AppState* state, T& field, T value, Signal signal) {
    // No comparison stops a repeat here: a slot that writes the same property in answer to its own
    // signal would call itself without end.
    field = std::move(value);
    emit(state->*signal)();
}

}  // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}

void AppState::setDictationRows(std::vector<kavel::DictationRecord> v) {
    assignAlways(this, dictationRows_, std::move(v), &AppState::dictationRowsChanged);
}
void AppState::setMeetingRows(std::vector<kavel::MeetingRecord> v) {
    assignAlways(this, meetingRows_, std::move(v), &AppState::meetingRowsChanged);
}
void AppState::setSelectedMeetingID(std::optional<int64_t> v) {
    // Writing 7 over 7 is silent; writing empty over 7 announces.
    assignIfChanged(this, selectedMeetingID_, v, &AppState::selectedMeetingIDChanged);
}
void AppState::setFolders(std::vector<kavel::MeetingFolder> v) {
    assignAlways(this, folders_, std::move(v), &AppState::foldersChanged);
}
void AppState::setSelectedFolderID(std::optional<int64_t> v) {
    assignIfChanged(this, selectedFolderID_, v, &AppState::selectedFolderIDChanged);
}
void AppState::setDictationStats(kavel::DictationStats v) {
    assignAlways(this, dictationStats_, v, &AppState::dictationStatsChanged);
}
void AppState::setMeetingStats(kavel::MeetingStats v) {
    assignAlways(this, meetingStats_, v, &AppState::meetingStatsChanged);
}
void AppState::setSelectedBackend(BackendOption v) {
    assignIfChanged(this, selectedBackend_, std::move(v), &AppState::selectedBackendChanged);
}
void AppState::setSelectedMeetingSummaryBackend(MeetingSummaryBackendOption v) {
    assignIfChanged(this, selectedMeetingSummaryBackend_, std::move(v),
                    &AppState::selectedMeetingSummaryBackendChanged);
}
void AppState::setConfig(AppConfig v) {
    // Listeners run even when no setting differs, so their work must bear repeating.
    assignAlways(this, config_, std::move(v), &AppState::configChanged);
}
void AppState::setDictationState(DictationState v) {
    assignIfChanged(this, dictationState_, v, &AppState::dictationStateChanged);
}
void AppState::setTranscriptionReadiness(TranscriptionReadiness v) {
    assignIfChanged(this, transcriptionReadiness_, std::move(v), &AppState::transcriptionReadinessChanged);
}
void AppState::setPermissionReadiness(PermissionReadiness v) {
    assignIfChanged(this, permissionReadiness_, v, &AppState::permissionReadinessChanged);
}
void AppState::setSoundSettingsMissing(bool v) {
    assignIfChanged(this, soundSettingsMissing_, v, &AppState::soundSettingsMissingChanged);
}
void AppState::setIsMeetingRecording(bool v) {
    assignIfChanged(this, isMeetingRecording_, v, &AppState::isMeetingRecordingChanged);
}
void AppState::setIsChatGPTAuthenticated(bool v) {
    assignIfChanged(this, isChatGPTAuthenticated_, v, &AppState::isChatGPTAuthenticatedChanged);
}
void AppState::setDictationPageSize(int64_t v) {
    assignIfChanged(this, dictationPageSize_, v, &AppState::dictationPageSizeChanged);
}
void AppState::setDictationFromDate(std::optional<std::string> v) {
    // The bound is compared as text: two spellings of one day count as a change, and an empty
    // string differs from no value.
    assignIfChanged(this, dictationFromDate_, std::move(v), &AppState::dictationFromDateChanged);
}
void AppState::setDictationToDate(std::optional<std::string> v) {
    assignIfChanged(this, dictationToDate_, std::move(v), &AppState::dictationToDateChanged);
}
void AppState::setHasMoreDictations(bool v) {
    assignIfChanged(this, hasMoreDictations_, v, &AppState::hasMoreDictationsChanged);
}
void AppState::setSelectedTab(DashboardTab v) {
    assignIfChanged(this, selectedTab_, v, &AppState::selectedTabChanged);
}

}  // namespace kavel::app
