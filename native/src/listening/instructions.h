#pragma once
// What the speech service is told about a session: the instruction text
// built from the listen context and the documents, and the `session.update`
// client event that carries it with the audio format, the server-side turn
// detection and the transcription settings. Pure string work: no state, no
// lock, no failure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "listening/memory/listen_context_store.h"

namespace kiru::realtime {

// `documents` is the block of build_document_context, passed only for the
// modes that use it; an empty block adds nothing.
std::string build_listen_instructions(const std::optional<ListenContext>& context,
                                      const std::optional<std::string>& documents);

// Client events are plain maps: their keys serialise in ascending order.
// `languages` is left out when empty, `instructions` when empty.
nlohmann::json build_session_update(std::string_view instructions, const std::vector<std::string>& languages);

}  // namespace kiru::realtime
