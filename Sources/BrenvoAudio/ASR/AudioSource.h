#pragma once
// Which audio a batch or streaming call belongs to; the recogniser keeps one decoder state each.
// Thread-safety: plain value.

namespace brenvo {

enum class AudioSource { microphone, system };

}  // namespace brenvo
