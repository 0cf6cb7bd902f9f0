#include "BrenvoAudio/ASR/ASRConfig.h"

namespace brenvo {

TdtConfig TdtConfig::defaultConfig() {
    static const TdtConfig shared{};
    return shared;
}

ASRConfig ASRConfig::defaultConfig() {
    static const ASRConfig shared{16000, TdtConfig::defaultConfig(), true, 480000};
    return shared;
}

}  // namespace brenvo
