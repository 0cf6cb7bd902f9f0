#pragma once
// The Kokoro synthesiser's own logger (category "KokoroSynthesizer", default engine subsystem).
// `KokoroSynthesizer` is a namespace, so the pipeline's operations can join it from other files.
// Thread-safety: the logger is immutable once made.
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo::KokoroSynthesizer {

const AppLogger& logger();

}  // namespace brenvo::KokoroSynthesizer
