#pragma once
// How the speaker manager loads known speakers whose id is already in its table.
// Thread-safety: a plain value.
namespace brenvo {

enum class SpeakerInitializationMode {
    reset,      // reset the table first (permanent records may survive)
    merge,      // merge into the record with the same id
    overwrite,  // replace the record with the same id
    skip,       // keep the record with the same id
};

}  // namespace brenvo
