#pragma once
// Every command row of live listening, joined for the app's table.

#include <tuple>

#include "listening/answering/answer_commands.h"
#include "listening/audio/audio_chunks.h"
#include "listening/audio_check/audio_check.h"
#include "listening/memory/listen_context_commands.h"
#include "listening/requests.h"

namespace kiru::realtime {

constexpr auto listening_commands() { return std::tuple_cat(listen_context_commands(), request_commands(), answer_commands(), audio_commands(),
                                                              audio_check_commands()); }

}  // namespace kiru::realtime
