/*
 * Merges partial listen contexts into the process-wide store and carries the result into the
 * session record. A change passes through the store first; a copy of the merged context then
 * travels to the record, which gets a new token budget and context text, and new instructions if a
 * connection exists. Setting or clearing touches the store alone, so store and record can differ
 * while a session runs. The sources query therefore answers from the record during an active
 * session and from the store otherwise.
 */
#include "listening/memory/listen_context_commands.h"

#include <utility>

#include "library/documents/document_context.h"
#include "listening/instructions.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {

std::uint32_t max_output_tokens_for(const ListenContext& context) {
  // An absent length, or any word other than these two, falls through to 420: an empty optional
  // never equals a literal, so no presence check is needed.
  if (context.response_length == "long") return 600;
  if (context.response_length == "short") return 160;
  return 420;
}

Result<void> apply_listen_context(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                  const commands::EventEmitter& emit, const ListenContext& incoming) {
  // The lambda returns by value, so `merged` is a copy that stays usable after the store's lock is
  // released.
  auto merged = store.with([&](std::optional<ListenContext>& stored) {
    stored = merge_listen_context(stored, incoming);
    return *stored;
  });
  if (!merged) return error(merged.error());
  const ListenContext& context = merged.value();

  return realtime.session->with([&](SessionRecord& record) {
    record.max_output_tokens = max_output_tokens_for(context);
    record.context_json = context_json_text(context);
    ++record.generation;
    if (record.sender) {
      std::optional<std::string> documents;
      // The documents are built again on each change, so this push carries their current content,
      // not the block saved by an earlier one.
      if (mode_uses_documents(context)) documents = resume::build_document_context(resume);
      record.instructions = build_listen_instructions(context, documents);
      // Moved only after the instructions were built from it. It is assigned even when empty, so
      // going from "interview" to "general" also removes the block that get_listen_context_sources
      // reports.
      record.document_context = std::move(documents);
      // A connection that is ending refuses the push; the change still
      // stands for the record.
      record.sender->push_text(build_session_update(record.instructions, record.spoken_languages).dump());
    }
    commands::send(emit, kContextAppliedEvent, nullptr);
  });
}

namespace handlers {

Result<void> set_listen_context(ListenContextStore& store, ListenContext context) {
  return store.with([&](std::optional<ListenContext>& stored) { stored = merge_listen_context(stored, context); });
}

Result<void> update_listen_context(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                   commands::EventEmitter emit, ListenContext context) {
  return apply_listen_context(store, realtime, resume, emit, context);
}

Result<commands::Json> get_listen_context(ListenContextStore& store) {
  return store.with([](std::optional<ListenContext>& stored) {
    return stored ? to_json(*stored) : commands::Json(nullptr);
  });
}

Result<void> clear_listen_context(ListenContextStore& store) {
  return store.with([](std::optional<ListenContext>& stored) { stored.reset(); });
}

Result<void> set_preferred_language(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                    commands::EventEmitter emit, std::string language) {
  const bool none = language.empty() || language == "auto";
  // The copy and the removal happen under one hold of the store; the merge
  // then sees the stored language already gone.
  auto copy = store.with([&](std::optional<ListenContext>& stored) {
    ListenContext context = stored.value_or(ListenContext{});
    if (none) {
      context.language.reset();
      // A merge cannot clear a field, since an absent one keeps the stored value. With "fr" stored
      // and "auto" chosen, a copy without a language would leave "fr" in place, so it is removed
      // from the store here.
      if (stored) stored->language.reset();
    } else {
      // Only the copy changes here; the store receives the new language through the merge in
      // apply_listen_context.
      context.language = language;
    }
    return context;
  });
  if (!copy) return error(copy.error());
  return apply_listen_context(store, realtime, resume, emit, copy.value());
}

Result<commands::Json> get_listen_context_sources(RealtimeState& realtime, ListenContextStore& store,
                                                  db::ResumeDb& resume) {
  struct Running {
    std::optional<ListenContext> context;
    std::optional<std::string> documents;
  };
  // Two layers of result: the outer one tells whether the record could be read, the inner optional
  // whether a session is active. Context and documents are taken under one hold, so they belong to
  // the same applied change.
  auto running = realtime.session->with([](SessionRecord& record) -> std::optional<Running> {
    if (!record.is_active) return std::nullopt;
    return Running{context_from_json_text(record.context_json), record.document_context};
  });
  if (!running) return error(running.error());

  auto answer = [](bool active, const std::optional<ListenContext>& context,
                   const std::optional<std::string>& documents) {
    commands::Json out = commands::Json::object();
    out["isActive"] = active;
    out["context"] = context ? to_json(*context) : commands::Json(nullptr);
    out["documents"] = documents ? commands::Json(*documents) : commands::Json(nullptr);
    return out;
  };
  if (running.value()) return answer(true, running.value()->context, running.value()->documents);

  auto stored = store.with([](std::optional<ListenContext>& s) { return s; });
  if (!stored) return error(stored.error());
  std::optional<std::string> documents;
  // `stored` is already a copy, so the documents are built without holding the store's lock.
  if (mode_uses_documents(stored.value())) documents = resume::build_document_context(resume);
  return answer(false, stored.value(), documents);
}

}  // namespace handlers
}  // namespace kiru::realtime
