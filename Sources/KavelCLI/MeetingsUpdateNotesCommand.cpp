/*
 * Replaces the notes of one meeting and prints the meeting as stored afterwards. The run goes from
 * existence checks to reading the text, rejecting blank text, writing, notifying and reloading, so
 * a bad id or bad input stops before the write.
 */
#include "KavelCLI/MeetingsUpdateNotesCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/CLIError.h"
#include "KavelCLI/MeetingDetailPayload.h"
#include "KavelCLI/RecordLookup.h"
#include "KavelCLI/SuccessEnvelope.h"
#include "KavelCLI/TextInput.h"
#include "KavelCore/KavelNotifications.h"

namespace kavel::cli {

void MeetingsUpdateNotesCommand::validate() const {
    // Equal flags mean both sources or neither: true == true and false == false throw.
    if (stdin == file.has_value()) throw ValidationFailure(messages::oneNotesSource);
}

void MeetingsUpdateNotesCommand::run(CommandIO& io) const {
    const CLIContext context(global.dbPath, global.supportDir);
    const kavel::DictationStore store(context.databaseURL);
    requireDatabase(store);
    requireMeeting(store, id);

    std::string notes;
    if (stdin) {
        // Standard input is repaired, whereas a file with invalid UTF-8 is refused; either way
        // isBlank below gets valid text.
        notes = TextInput::repairedUTF8(TextInput::readAll(io.in));
    } else if (file) {
        notes = TextInput::readUTF8File(CLIContext::filePath(*file, std::filesystem::current_path()));
    } else {
        throw CLIError::invalidInput(messages::noNotesSource, messages::noNotesSourceFix);
    }
    if (TextInput::isBlank(notes)) throw CLIError::invalidInput(messages::emptyNotes, messages::emptyNotesFix);

    // Stored exactly as read: leading blank lines and trailing line feeds are part of the notes.
    store.updateMeetingNotes(id, notes);
    // Posted after the write, so a listener that reloads finds the new notes.
    kavel::KavelNotifications::postDataDidChange();

    const auto reloaded = store.meeting(id);
    if (!reloaded) throw CLIError::databaseError(messages::reloadFailed);
    emitSuccess(io.out, "kavel-cli meetings update-notes", MeetingDetailPayload(*reloaded), context.databaseURL, {});
}

}  // namespace kavel::cli
