/*
 * Keeps the state of one setup run and derives the onboarding step's texts from it. A run opens
 * with start, takes any number of reports through applyReport, and ends with succeed or fail;
 * until then a second start is refused. Reports move the phase and progress but never end the run,
 * even one that says "ready". The stall check and the time estimate measure against the stored
 * clock, not the system time, so tick or setClock has to keep it current.
 */
#include "KavelNativeApp/Views/SetupProgress.h"

#include "KavelCore/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kavel::views {
namespace {

bool contains(const std::string& lowered, const char* word) {
    return lowered.find(word) != std::string::npos;
}

std::string statusLine(SetupPhase phase) {
    switch (phase) {
        case SetupPhase::preparing:
            return "Preparing the Kavel speech engine on this computer.";
        case SetupPhase::downloading:
            return "Downloading the Kavel speech engine to this computer.";
        case SetupPhase::loading:
            return "Loading the Kavel speech engine on this computer.";
        case SetupPhase::ready:
            return "Kavel is ready on this computer.";
        // Idle and failed have no standard line here; their status texts are set elsewhere in the
        // class.
        default:
            return {};
    }
}

double seconds(SystemTime later, SystemTime earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

long long roundHalfAway(double value) {
    return static_cast<long long>(std::round(value));
}

}  // namespace

bool SetupProgress::start(SystemTime now) {
    if (isDownloading_) return false;
    isDownloading_ = true;
    error_.reset();
    // Stamping both times lets the stall check count from the start, before a first report has
    // come.
    startedAt_ = lastProgressAt_ = now;
    phase_ = SetupPhase::preparing;
    progress_ = 0;
    statusText_ = statusLine(SetupPhase::preparing);
    return true;
}

// The message's wording decides the phase, and the fraction decides only when no known word is
// found. The order of the tests matters, since the first match wins. Each report also restarts the
// stall count.
void SetupProgress::applyReport(double fraction, const std::optional<std::string>& message, SystemTime appliedAt) {
    lastProgressAt_ = appliedAt;
    std::string text = message ? kavel::detail::trimWhitespaceAndNewlines(*message) : std::string();
    std::string lowered = kavel::detail::lowercased(text);
    // "download" contains "load", so without the second test every download message would count as
    // loading.
    if (contains(lowered, "load") && !contains(lowered, "download")) {
        phase_ = SetupPhase::loading;
        // Loading shows at least 97%, whatever fraction came with the report, and never moves the
        // bar back.
        progress_ = std::max(progress_, 0.97);
    } else if (contains(lowered, "ready")) {
        phase_ = SetupPhase::ready;
        progress_ = 1;
    } else if (contains(lowered, "download")) {
        phase_ = SetupPhase::downloading;
        progress_ = std::max(progress_, fraction);
    } else if (contains(lowered, "prepare")) {
        phase_ = SetupPhase::preparing;
        // The one branch that can lower the progress: it takes the fraction as it is, with
        // negatives raised to 0.
        progress_ = fraction <= 0 ? 0 : fraction;
    } else if (fraction >= 1) {
        phase_ = SetupPhase::ready;
        progress_ = 1;
    } else if (fraction > 0) {
        phase_ = SetupPhase::downloading;
        progress_ = std::max(progress_, fraction);
    } else {
        phase_ = SetupPhase::preparing;
        progress_ = std::max(progress_, fraction);
    }
    // The trimmed message is shown in its own letter case and replaces a stall notice left by
    // tick.
    statusText_ = text.empty() ? statusLine(phase_) : text;
}

void SetupProgress::succeed(SystemTime now) {
    isDownloading_ = false;
    progress_ = 1;
    lastProgressAt_ = now;
    phase_ = SetupPhase::ready;
    statusText_ = "Kavel is ready on this computer.";
}

void SetupProgress::fail(std::string description) {
    // The progress reached so far is kept, so the percentage stays visible after a failure until
    // start resets it.
    isDownloading_ = false;
    phase_ = SetupPhase::failed;
    error_ = std::move(description);
    statusText_ = "Kavel setup needs another try.";
}

void SetupProgress::tick(SystemTime now) {
    // The clock is stored first because hasStalled reads it.
    clock_ = now;
    if (isDownloading_ && hasStalled()) statusText_ = stalledStatus;
}

bool SetupProgress::isModelReady(bool engineReady) const {
    return engineReady || phase_ == SetupPhase::ready || progress_ >= 1;
}

bool SetupProgress::showProgressBar() const {
    return isDownloading_ || progress_ > 0 || phase_ == SetupPhase::loading || phase_ == SetupPhase::ready;
}

std::string SetupProgress::percentLabel() const {
    // A fraction that is not a number shows as 0%.
    double percent = std::isnan(progress_) ? 0 : std::clamp(std::round(progress_ * 100), 0.0, 100.0);
    // The value is already within 0 to 100, so the cast cannot overflow. 0.974 shows as "97%", and
    // 0.996 rounds up to "100%".
    return std::to_string(static_cast<int>(percent)) + "%";
}

std::string SetupProgress::phaseLabel() const {
    switch (phase_) {
        case SetupPhase::idle:
            return "Idle";
        case SetupPhase::preparing:
            return "Preparing";
        case SetupPhase::downloading:
            return "Downloading";
        case SetupPhase::loading:
            return "Loading";
        case SetupPhase::ready:
            return "Ready";
        case SetupPhase::failed:
            return "Needs retry";
    }
    return {};
}

std::string SetupProgress::headline(bool engineReady) const {
    switch (phase_) {
        case SetupPhase::idle:
            return isModelReady(engineReady) ? "Kavel is ready" : "One-time setup";
        case SetupPhase::preparing:
            return "Preparing one-time setup";
        case SetupPhase::downloading:
            return "Downloading Kavel";
        case SetupPhase::loading:
            return "Loading Kavel";
        case SetupPhase::ready:
            return "Kavel is ready";
        case SetupPhase::failed:
            return "Setup needs another try";
    }
    return {};
}

bool SetupProgress::hasStalled() const {
    return isDownloading_ && lastProgressAt_ && seconds(clock_, *lastProgressAt_) >= 20;
}

std::optional<std::string> SetupProgress::estimateText() const {
    // Very small fractions would make the projection jump wildly. The negated comparisons also
    // turn away a NaN progress.
    if (!isDownloading_ || !startedAt_ || phase_ != SetupPhase::downloading || !(progress_ > 0.01) ||
        !(progress_ < 0.98))
        return std::nullopt;
    double elapsed = seconds(clock_, *startedAt_);
    // Assumes the rest goes at the average speed so far: 60 s at 0.4 projects 150 s in total, so
    // 90 s remain. That is 1.5 minutes, shown as "About 2 minutes left".
    double remaining = elapsed / progress_ - elapsed;
    if (remaining < 10) return "Less than 10 seconds left";
    if (remaining < 60) return "About " + std::to_string(roundHalfAway(remaining)) + " seconds left";
    long long minutes = roundHalfAway(remaining / 60);
    long long shown = minutes < 2 ? 1 : minutes;
    return "About " + std::to_string(shown) + " minute" + (shown == 1 ? "" : "s") + " left";
}

}  // namespace kavel::views
