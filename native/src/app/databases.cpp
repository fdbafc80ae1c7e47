/*
 * Opens the four databases through one shared pass whose callback decides where each handle goes:
 * into a struct or straight into the registry. At start-up init runs the struct form on a second
 * thread, and register_into later collects the result, so that thread never touches the registry.
 */
#include "app/databases.h"

#include <type_traits>

namespace kiru::db {

namespace {

// One ordered pass over the four files; `ready` takes each handle before the
// next file is opened.
template <class Ready>
Result<void> bootstrap(const std::filesystem::path& data_dir, Ready&& ready) {
  auto notes = open_notes_db(data_dir);
  if (!notes) return Error{notes.error()};
  ready(std::move(*notes));
  auto resume = open_resume_db(data_dir);
  if (!resume) return Error{resume.error()};
  ready(std::move(*resume));
  auto conversations = open_conversations_db(data_dir);
  if (!conversations) return Error{conversations.error()};
  ready(std::move(*conversations));
  auto outbox = open_usage_outbox(data_dir);
  if (!outbox) return Error{outbox.error()};
  ready(std::move(*outbox));
  return {};
}

}  // namespace

Result<Databases> bootstrap_databases(const std::filesystem::path& data_dir) {
  Databases out;
  // The handle's type selects its member; a type not listed here would be dropped without a
  // compile error.
  auto done = bootstrap(data_dir, [&out]<class Handle>(std::shared_ptr<Handle> handle) {
    if constexpr (std::is_same_v<Handle, NotesDb>) out.notes = std::move(handle);
    if constexpr (std::is_same_v<Handle, ResumeDb>) out.resume = std::move(handle);
    if constexpr (std::is_same_v<Handle, ConversationsDb>) out.conversations = std::move(handle);
    if constexpr (std::is_same_v<Handle, UsageOutbox>) out.usage_outbox = std::move(handle);
  });
  // Handles opened before the failure are released with the struct, whereas the registry form
  // leaves them registered.
  if (!done) return Error{done.error()};
  return out;
}

Result<void> bootstrap_databases(const std::filesystem::path& data_dir, StateRegistry& registry) {
  return bootstrap(data_dir, [&registry]<class Handle>(std::shared_ptr<Handle> handle) {
    registry.manage(std::move(handle));
  });
}

Result<void> DatabasesPlugin::init(shell::App& app) {
  try {
    // The async policy forces a real thread, as the default could defer the work until get(). The
    // folder is copied so the thread doesn't use the app.
    opening_ = std::async(std::launch::async, [dir = app.data_dir()] { return bootstrap_databases(dir); });
  } catch (const std::system_error&) {
    // No thread: register_into opens them itself.
  }
  return {};
}

Result<void> DatabasesPlugin::register_into(const std::filesystem::path& data_dir, StateRegistry& registry) {
  if (!opening_.valid()) return bootstrap_databases(data_dir, registry);
  // Blocks until the thread ends and empties the future, so a second call would open the files
  // again.
  Result<Databases> opened = opening_.get();
  if (!opened) return Error{opened.error()};
  registry.manage(std::move(opened->notes));
  registry.manage(std::move(opened->resume));
  registry.manage(std::move(opened->conversations));
  registry.manage(std::move(opened->usage_outbox));
  return {};
}

}  // namespace kiru::db
