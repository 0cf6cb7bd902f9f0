#pragma once
// Internal to the DownloadUtils sources: their one shared logger (category "DownloadUtils").
// Thread-safety: built once on first use; AppLogger may be used from any thread.
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo::downloadutils_detail {

inline const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

}  // namespace brenvo::downloadutils_detail
