/*
 * Builds the readable text of a PocketTTSError from its case and the text it carries, before the
 * constructor moves that text into the error.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"

namespace brenvo {

std::string PocketTTSError::describe(Case errorCase, const std::string& text) {
    switch (errorCase) {
        case Case::downloadFailed:
            return "Download failed: " + text;
        case Case::corruptedModel:
            return "Model " + text + " is corrupted";
        case Case::modelNotFound:
            return "Model " + text + " not found";
        case Case::processingFailed:
            return "Processing failed: " + text;
    }
    return text;
}

}  // namespace brenvo
