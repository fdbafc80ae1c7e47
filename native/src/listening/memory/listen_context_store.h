#pragma once
// What the user told the system about the conversation ahead, kept in
// memory for the life of the process (never written to disk).

#include <optional>
#include <string>
#include <vector>

#include "core/state/guarded.h"

namespace kiru::realtime {

// Every field may be absent. JSON keys, in this order: description, language,
// spokenLanguages, mode, keywords, responseStyle, vocabularyLevel,
// responseLength, screenContext.
struct ListenContext {
  std::optional<std::string> description;
  std::optional<std::string> language;  // translation target; "" and "auto" mean none
  std::optional<std::vector<std::string>> spoken_languages;
  std::optional<std::string> mode;  // absent reads as "general"
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::string> response_style;
  std::optional<std::string> vocabulary_level;
  std::optional<std::string> response_length;
  std::optional<std::string> screen_context;
  bool operator==(const ListenContext&) const = default;
};

// Registered 3rd: no listen context (the preferred language is the stored
// context's `language`, so it is absent too).
class ListenContextStore : public Guarded<std::optional<ListenContext>> {};

}  // namespace kiru::realtime
