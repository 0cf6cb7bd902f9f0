/*
 * Builds one logger on first use and returns the same instance afterwards.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizerLogger.h"

namespace brenvo::KokoroSynthesizer {

const AppLogger& logger() {
    static const AppLogger instance("KokoroSynthesizer");
    return instance;
}

}  // namespace brenvo::KokoroSynthesizer
