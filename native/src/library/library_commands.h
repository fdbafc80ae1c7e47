#pragma once
// The library's command rows as one group for the command table: notes (with
// their maintenance), folders, conversations, documents and session records.

#include <tuple>

#include "library/conversations/conversation_commands.h"
#include "library/documents/resume_commands.h"
#include "library/folders/folders_commands.h"
#include "library/notes/notes_commands.h"
#include "library/session_records/note_summary.h"

namespace kiru::library {

constexpr auto library_commands() {
  return std::tuple_cat(notes::notes_commands(), folders::folders_commands(), conversations::conversations_commands(),
                        resume::resume_commands(), note_summary::note_summary_commands());
}

}  // namespace kiru::library
