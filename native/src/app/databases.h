#pragma once
// The four local databases of the data folder, opened, brought to their
// current schema and repaired once at start-up, before any command is served.
// Each file's schema lives with the subsystem that owns it; this is the order.

#include <filesystem>
#include <future>
#include <memory>

#include "account/usage/usage_outbox_db.h"
#include "core/result.h"
#include "core/state/state_registry.h"
#include "library/conversations/conversations_db.h"
#include "library/documents/resume_db.h"
#include "library/notes/notes_db.h"
#include "shell/shell.h"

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
// ready, before the next file is opened.
Result<void> bootstrap_databases(const std::filesystem::path& data_dir, StateRegistry& registry);

// The start-up form: the files are opened on a thread of their own from the
// plugin's init, right after the single-instance guard has let this launch
// through (a second launch ends before, touching none), while the other
// plugins, WebKit and the windows start; the setup hook then registers the
// handles. Opened in the setup hook, on the main thread, they would hold back
// the web processes' start by their whole time: the processes' hand-shakes
// with this one wait for its main loop.
class DatabasesPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "databases"; }
  Result<void> init(shell::App& app) override;

  // Waits for the opening, then registers the four handles in their order;
  // the first file that failed is the error. Opens them here when no thread
  // could be started. Once only.
  Result<void> register_into(const std::filesystem::path& data_dir, StateRegistry& registry);

 private:
  std::future<Result<Databases>> opening_;
};

}  // namespace kiru::db
