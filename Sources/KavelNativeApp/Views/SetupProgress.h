#pragma once
// The onboarding's speech-engine setup as the step shows it: the phase the progress reports move
// it through, the percentage, headline, status line, stall notice and remaining-time estimate.
//
//   SetupProgress setup;
//   setup.start(now);                                   // "Preparing"
//   setup.applyReport(0.3, "Downloading Kavel...", t);  // "Downloading", 30%
//   setup.estimateText(clock);                          // "About 2 minutes left"
//
// Thread-safety: a plain value, used on the GUI thread.
#include "KavelNativeApp/Views/LocalCalendar.h"

#include <optional>
#include <string>

namespace kavel::views {

enum class SetupPhase { idle, preparing, downloading, loading, ready, failed };

class SetupProgress {
public:
    static constexpr const char* initialStatus = "Kavel needs a one-time setup on this computer.";
    static constexpr const char* stalledStatus =
        "Setup is taking longer than expected. Kavel is still preparing the speech engine.";

    /// False when a setup already runs (at most one per view).
    bool start(SystemTime now);
    /// One (fraction, message) report, applied on the GUI thread at `appliedAt`.
    void applyReport(double fraction, const std::optional<std::string>& message, SystemTime appliedAt);
    void succeed(SystemTime now);
    void fail(std::string description);
    /// The 1 s clock: stores the tick and shows the stall notice when reports stopped for 20 s.
    void tick(SystemTime now);

    bool isModelReady(bool engineReady) const;
    bool showProgressBar() const;
    std::string percentLabel() const;
    std::string phaseLabel() const;
    std::string headline(bool engineReady) const;
    bool hasStalled() const;
    std::optional<std::string> estimateText() const;

    bool isDownloading() const { return isDownloading_; }
    double progress() const { return progress_; }
    SetupPhase phase() const { return phase_; }
    const std::string& statusText() const { return statusText_; }
    const std::optional<std::string>& error() const { return error_; }
    SystemTime clock() const { return clock_; }
    void setClock(SystemTime now) { clock_ = now; }

private:
    bool isDownloading_ = false;
    double progress_ = 0;
    std::string statusText_ = initialStatus;
    std::optional<std::string> error_;
    std::optional<SystemTime> startedAt_;
    std::optional<SystemTime> lastProgressAt_;
    SetupPhase phase_ = SetupPhase::idle;
    SystemTime clock_{};
};

}  // namespace kavel::views
