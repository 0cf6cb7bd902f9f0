/*
 * Holds the state the user interface shows as private fields, each with a getter, a setter and a
 * signal of its own. A writer calls the setter, the setter stores the value and emits the signal,
 * and the listener then fetches the value through the getter, as the signals carry none. The
 * fields start with values that can be read before the first write, so a view may draw itself as
 * soon as the object exists and follow the signals from there.
 */
#pragma once
// The one observable object the dashboard, onboarding and status menu read. The controller owns it
// and writes it; views write only `selectedTab`, the two date-filter bounds and
// `permissionReadiness`.
//
//   kavel::app::AppState state;
//   QObject::connect(&state, &AppState::dictationStateChanged, view, &View::refresh);
//   state.setDictationState(DictationState::recording);   // announces once
//   state.setDictationState(DictationState::recording);   // equal value: no announcement
//
// The lists, both statistics records and `config` announce every write; every other property
// announces only when the written value differs.
// Thread-safety: GUI thread only (a QObject of that thread).
#include "KavelCore/DictationRecord.h"
#include "KavelCore/DictationStats.h"
#include "KavelCore/MeetingFolder.h"
#include "KavelCore/MeetingRecord.h"
#include "KavelCore/MeetingStats.h"
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/Models.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

class AppState : public QObject {
    Q_OBJECT
public:
    // A parent deletes this object with itself, as with any QObject; without one the creator owns
    // it.
    explicit AppState(QObject* parent = nullptr);

    // The reference is to the field itself, so it shows later writes. A new list breaks iterators
    // and references to the old rows: copy what is needed before calling anything that may write.
    const std::vector<kavel::DictationRecord>& dictationRows() const { return dictationRows_; }
    const std::vector<kavel::MeetingRecord>& meetingRows() const { return meetingRows_; }
    // Nothing ties this to the rows: after setMeetingRows the id may name a meeting that is not in
    // the list.
    std::optional<int64_t> selectedMeetingID() const { return selectedMeetingID_; }
    const std::vector<kavel::MeetingFolder>& folders() const { return folders_; }
    std::optional<int64_t> selectedFolderID() const { return selectedFolderID_; }
    const kavel::DictationStats& dictationStats() const { return dictationStats_; }
    const kavel::MeetingStats& meetingStats() const { return meetingStats_; }
    const BackendOption& selectedBackend() const { return selectedBackend_; }
    const MeetingSummaryBackendOption& selectedMeetingSummaryBackend() const { return selectedMeetingSummaryBackend_; }
    const AppConfig& config() const { return config_; }
    DictationState dictationState() const { return dictationState_; }
    const TranscriptionReadiness& transcriptionReadiness() const { return transcriptionReadiness_; }
    const PermissionReadiness& permissionReadiness() const { return permissionReadiness_; }
    /// The microphone's settings were asked for and no program to show them is installed.
    bool soundSettingsMissing() const { return soundSettingsMissing_; }
    bool isMeetingRecording() const { return isMeetingRecording_; }
    bool isChatGPTAuthenticated() const { return isChatGPTAuthenticated_; }
    int64_t dictationPageSize() const { return dictationPageSize_; }
    // No value means that the bound is not set; the two bounds are not checked against each other.
    const std::optional<std::string>& dictationFromDate() const { return dictationFromDate_; }
    const std::optional<std::string>& dictationToDate() const { return dictationToDate_; }
    bool hasMoreDictations() const { return hasMoreDictations_; }
    DashboardTab selectedTab() const { return selectedTab_; }

    // Taken by value and moved on into the field, so a caller that is done with its list can move
    // it in without a copy.
    void setDictationRows(std::vector<kavel::DictationRecord> rows);
    void setMeetingRows(std::vector<kavel::MeetingRecord> rows);
    void setSelectedMeetingID(std::optional<int64_t> id);
    void setFolders(std::vector<kavel::MeetingFolder> folders);
    void setSelectedFolderID(std::optional<int64_t> id);
    void setDictationStats(kavel::DictationStats stats);
    void setMeetingStats(kavel::MeetingStats stats);
    void setSelectedBackend(BackendOption option);
    void setSelectedMeetingSummaryBackend(MeetingSummaryBackendOption option);
    void setConfig(AppConfig config);
    void setDictationState(DictationState state);
    void setTranscriptionReadiness(TranscriptionReadiness readiness);
    void setPermissionReadiness(PermissionReadiness readiness);
    void setSoundSettingsMissing(bool missing);
    void setIsMeetingRecording(bool recording);
    void setIsChatGPTAuthenticated(bool authenticated);
    void setDictationPageSize(int64_t size);
    void setDictationFromDate(std::optional<std::string> date);
    void setDictationToDate(std::optional<std::string> date);
    void setHasMoreDictations(bool more);
    void setSelectedTab(DashboardTab tab);

signals:
    // Emitted on each write, even of an equal list. A listener cannot tell from it which rows
    // differ.
    void dictationRowsChanged();
    void meetingRowsChanged();
    // Emitted only after a real change, so a view that connects later must read the getter once
    // for the present value.
    void selectedMeetingIDChanged();
    void foldersChanged();
    void selectedFolderIDChanged();
    void dictationStatsChanged();
    void meetingStatsChanged();
    void selectedBackendChanged();
    void selectedMeetingSummaryBackendChanged();
    void configChanged();
    void dictationStateChanged();
    void transcriptionReadinessChanged();
    void permissionReadinessChanged();
    void soundSettingsMissingChanged();
    void isMeetingRecordingChanged();
    void isChatGPTAuthenticatedChanged();
    void dictationPageSizeChanged();
    void dictationFromDateChanged();
    void dictationToDateChanged();
    void hasMoreDictationsChanged();
    void selectedTabChanged();

private:
    std::vector<kavel::DictationRecord> dictationRows_;
    std::vector<kavel::MeetingRecord> meetingRows_;
    std::optional<int64_t> selectedMeetingID_;
    std::vector<kavel::MeetingFolder> folders_;
    std::optional<int64_t> selectedFolderID_;
    // The braces give a number without a default of its own the value zero; without them it would
    // be indeterminate until the first write.
    kavel::DictationStats dictationStats_{};
    kavel::MeetingStats meetingStats_{};
    BackendOption selectedBackend_ = BackendOption::offered();
    // Copies the first option, so the list of options must not be empty when this object is made.
    MeetingSummaryBackendOption selectedMeetingSummaryBackend_ = MeetingSummaryBackendOption::options().front();
    AppConfig config_;
    DictationState dictationState_ = DictationState::idle;
    // Holds until the controller writes what it has found.
    TranscriptionReadiness transcriptionReadiness_ = TranscriptionReadiness::notDownloaded();
    PermissionReadiness permissionReadiness_;
    bool soundSettingsMissing_ = false;
    bool isMeetingRecording_ = false;
    bool isChatGPTAuthenticated_ = false;
    int64_t dictationPageSize_ = 50;
    std::optional<std::string> dictationFromDate_;
    std::optional<std::string> dictationToDate_;
    // Starts true while the rows start empty: an empty list alone does not mean that the end has
    // been reached.
    bool hasMoreDictations_ = true;
    DashboardTab selectedTab_ = DashboardTab::home;
};

}  // namespace kavel::app
