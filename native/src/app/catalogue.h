#pragma once
// Every command the web UI invokes, by group, with its mode. The live table
// (command_table.h) serves the commands whose handlers are built; this list
// is what the live table is checked against and what the lookup benchmark
// runs over.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/commands/lookup.h"

namespace kiru::commands {

inline constexpr std::array<CommandInfo, 128> kCommandCatalogue = [] {
  using enum Mode;
  return std::array<CommandInfo, 128>{{
      // Dock preferences
      {"get_dock_preferences", Sync},
      {"update_dock_preferences", Async},
      // Application information
      {"get_version", Sync},
      {"get_platform", Sync},
      {"get_app_info", Sync},
      {"open_external", Sync},
      // Usage
      {"get_usage_data", Sync},
      {"refresh_usage_data", Async},
      // Overlay: notch strip and HUD bar
      {"has_notch", Sync},
      {"show_notch_notification", Sync},
      {"set_notch_interactive", Sync},
      {"hud_drag_start", Sync},
      {"hud_drag_move", Sync},
      {"hud_drag_end", Sync},
      {"apply_transparency", Sync},
      // Settings
      {"get_settings", Sync},
      {"save_settings", Sync},
      // Authentication
      {"get_auth_state", Async},
      {"save_token", Async},
      {"clear_token", Async},
      {"sign_out", Async},
      {"sign_in", Sync},
      // Notes
      {"get_notes", Sync},
      {"create_note", Sync},
      {"update_note", Sync},
      {"delete_note", Sync},
      {"search_notes", Sync},
      {"filter_notes", Sync},
      {"get_note_summaries", Sync},
      {"get_note_previews", Sync},
      {"get_note", Sync},
      {"search_note_ids", Async},
      {"prepare_note_search", Sync},
      {"get_manual_notes", Sync},
      {"get_automatic_notes", Sync},
      {"clear_all_notes", Sync},
      {"cleanup_old_notes", Sync},
      // Folders
      {"list_folders", Sync},
      {"create_folder", Sync},
      {"rename_folder", Sync},
      {"delete_folder", Sync},
      // Résumé and context documents
      {"upload_resume", Async},
      {"get_resume_status", Sync},
      {"get_resume_context", Sync},
      {"get_ask_document_context", Sync},
      {"clear_resume", Sync},
      {"upload_context_attachment", Async},
      {"get_context_attachments", Sync},
      {"clear_context_attachment", Sync},
      {"summarize_listen_context", Async},
      // Conversations
      {"get_conversations", Sync},
      {"get_conversation", Sync},
      {"create_conversation", Sync},
      {"add_message", Sync},
      {"persist_conversation_message", Sync},
      {"rename_conversation", Sync},
      {"delete_conversation", Sync},
      {"toggle_pin", Sync},
      {"link_conversation_to_note", Sync},
      {"cleanup_old_conversations", Sync},
      // AI chat and generated notes
      {"stream_chat", Async},
      {"stream_claude_chat", Async},
      {"stream_vision_chat", Async},
      {"generate_note_from_transcript", Async},
      {"preview_note_summary", Async},
      // Screen capture
      {"capture_screen", Async},
      {"start_screen_watch", Sync},
      {"stop_screen_watch", Sync},
      {"screen_watch_status", Sync},
      {"screen_watch_image", Sync},
      {"capture_chat_frame", Async},
      {"list_capture_monitors", Async},
      // Audio check
      {"start_audio_check", Async},
      {"stop_audio_check", Async},
      {"audio_check_status", Sync},
      // Realtime listening
      {"start_realtime_session", Async},
      {"stop_realtime_session", Async},
      {"get_listen_requests", Sync},
      {"get_listen_context_sources", Sync},
      {"promote_listen_request", Sync},
      {"follow_up_listen_request", Sync},
      {"send_audio_chunk", Sync},
      {"pause_realtime_session", Sync},
      {"resume_realtime_session", Sync},
      {"set_listen_context", Sync},
      {"get_listen_context", Sync},
      {"clear_listen_context", Sync},
      {"update_listen_context", Sync},
      {"set_preferred_language", Sync},
      {"get_recent_transcript", Sync},
      // Token checks
      {"validate_token", Async},
      {"refresh_token", Async},
      // Updates
      {"check_for_update", Async},
      {"install_update", Async},
      // Windows
      {"open_listen_window", Async},
      {"close_listen_window", Sync},
      {"open_context_window", Async},
      {"close_context_window", Sync},
      {"open_input_window", Async},
      {"close_input_window", Sync},
      {"open_panel_window", Async},
      {"close_panel_window", Sync},
      {"open_notes_window", Async},
      {"close_notes_window", Sync},
      {"open_hub_brightness_window", Async},
      {"close_hub_brightness_window", Sync},
      {"open_detached_note_window", Async},
      {"close_detached_note_window", Sync},
      {"open_help_window", Async},
      {"open_auth_window", Async},
      {"close_auth_window", Sync},
      {"open_permissions_window", Async},
      {"close_permissions_window", Sync},
      {"open_update_window", Async},
      {"show_update_window", Sync},
      {"close_update_window", Sync},
      // Privacy permissions
      {"get_permissions_status", Sync},
      {"request_screen_capture_access", Sync},
      {"get_microphone_status", Sync},
      {"request_microphone_access", Async},
      {"open_settings_pane", Sync},
      // Docking, shortcuts and quitting
      {"dock_get_state", Sync},
      {"dock_drag_start", Sync},
      {"dock_drag_move", Sync},
      {"dock_drag_end", Sync},
      {"dock_reflow", Sync},
      {"register_app_shortcut", Sync},
      {"quit", Sync},
  }};
}();

namespace detail {
constexpr std::array<std::string_view, kCommandCatalogue.size()> catalogue_names() {
  std::array<std::string_view, kCommandCatalogue.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommandCatalogue[i].name;
  return names;
}
constexpr std::size_t count_mode(Mode mode) {
  std::size_t n = 0;
  for (const auto& c : kCommandCatalogue) n += c.mode == mode;
  return n;
}
}  // namespace detail

static_assert(detail::count_mode(Mode::Sync) == 90 && detail::count_mode(Mode::Async) == 38);

// Positions in kCommandCatalogue by name.
inline constexpr NameIndex<kCommandCatalogue.size()> kCatalogueIndex{detail::catalogue_names()};

// Whether the catalogue lists that name with that mode. Compared by value,
// not through a pointer to the entry: under AddressSanitizer GCC cannot
// compare the address of an instrumented global in a constant expression.
constexpr bool catalogue_lists(std::string_view name, Mode mode) {
  for (const auto& c : kCommandCatalogue)
    if (c.name == name) return c.mode == mode;
  return false;
}

// True when every row of a table (its kRows) is in the catalogue, with the
// catalogue's mode.
template <class Table>
consteval bool agrees_with_catalogue() {
  for (const auto& row : Table::kRows)
    if (!catalogue_lists(row.name, row.mode)) return false;
  return true;
}

}  // namespace kiru::commands
