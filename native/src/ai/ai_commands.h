#pragma once
// The AI's command rows as one group for the command table: the text chats,
// the vision chat, and the screen grabs and watch.

#include <tuple>

#include "ai/chat/chat_commands.h"
#include "ai/chat/vision_chat.h"
#include "ai/vision/screen_watch.h"

namespace kiru::ai {

constexpr auto ai_commands() { return std::tuple_cat(chat::chat_commands(), chat::vision_chat_commands(), capture::capture_commands()); }

}  // namespace kiru::ai
