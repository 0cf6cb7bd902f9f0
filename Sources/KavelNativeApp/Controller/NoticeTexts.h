#pragma once
// The notices the controller shows in a window of their own, in one place for the program and
// its tests.
//
//   interface.showNotice(NoticeTexts::unreadableSettingsTitle,
//                        NoticeTexts::unreadableSettingsAtStart(file, copy, "not valid JSON at line 3, column 1"));
//
// Thread-safety: constants and pure functions.
#include <string>

namespace kavel::app {

struct NoticeTexts {
    static constexpr const char* lockStandInTitle = "Kavel keeps its lock file elsewhere";

    /// Something that is not a file (`kind`: "a named pipe", …) stands at the lock file's name, so the
    /// lock is kept at `lock` and one Kavel still runs at a time.
    static std::string lockStandIn(const std::string& refused, const std::string& kind, const std::string& lock) {
        return "Where Kavel keeps its lock file, " + refused + " is " + kind +
               ", not a file. Kavel keeps its lock in " + lock + " instead, so it still runs only once. Remove " +
               refused + " to go back to the usual lock file.";
    }

    static constexpr const char* unreadableSettingsTitle = "Kavel couldn\xE2\x80\x99t read its settings";

    /// config.json could not be read at start: it was moved to `copy` and the defaults are used.
    static std::string unreadableSettingsAtStart(const std::string& file, const std::string& copy,
                                                 const std::string& reason) {
        return "The settings file " + file + " could not be read (" + reason +
               "), so Kavel started afresh with default settings. The file is kept unchanged as " + copy + ".";
    }
    /// The same found later (the file was changed while Kavel ran): Kavel keeps the settings it has.
    static std::string unreadableSettingsLater(const std::string& file, const std::string& copy,
                                               const std::string& reason) {
        return "The settings file " + file + " could not be read (" + reason + "). It is kept unchanged as " + copy +
               ", and Kavel goes on with the settings it has.";
    }
    /// config.json could not be read at start, nor moved aside (`notMoved` says why).
    static std::string unmovableSettingsAtStart(const std::string& file, const std::string& reason,
                                                const std::string& notMoved) {
        return "The settings file " + file + " could not be read (" + reason + "), so Kavel started with default " +
               "settings. The file could not be moved aside (" + notMoved +
               "), so it is left as it is, and changes to the settings are not saved while it stays there.";
    }
    /// The same found later: Kavel keeps the settings it has.
    static std::string unmovableSettingsLater(const std::string& file, const std::string& reason,
                                              const std::string& notMoved) {
        return "The settings file " + file + " could not be read (" + reason + "). It could not be moved aside (" +
               notMoved + "), so it is left as it is, and changes to the settings are not saved while it stays " +
               "there. Kavel goes on with the settings it has.";
    }
};

}  // namespace kavel::app
