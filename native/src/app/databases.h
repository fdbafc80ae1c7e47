#pragma once
// The four local databases of the data folder, opened, brought to their
// current schema and repaired once at start-up, before any command is served.
// Each file's schema lives with the subsystem that owns it; this is the order.

#include <filesystem>
#include <memory>

#include "account/usage/usage_outbox_db.h"
#include "core/result.h"
#include "core/state/state_registry.h"
#include "library/conversations/conversations_db.h"
#include "library/documents/resume_db.h"
#include "library/notes/notes_db.h"

namespace kiru::db {

struct Databases {
  std::shared_ptr<NotesDb> notes;
  std::shared_ptr<ResumeDb> resume;
  std::shared_ptr<ConversationsDb> conversations;
  std::shared_ptr<UsageOutbox> usage_outbox;
};

// The four files in order (notes, resume, conversations, usage outbox), each
// completely before the next; the first failure stops (the files after it
// are not touched).
Result<Databases> bootstrap_databases(const std::filesystem::path& data_dir);

// The same, registering each handle in `registry` as soon as its file is
// ready, before the next file is opened (the start-up form).
Result<void> bootstrap_databases(const std::filesystem::path& data_dir, StateRegistry& registry);

}  // namespace kiru::db
