import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { IpcUnavailableError } from "../ipc";
import { DEFAULT_UI_SETTINGS, toNativeSettings } from "../../stores/settingsRecord";
import {
  appInfoApi,
  authApi,
  chatApi,
  conversationsApi,
  dockApi,
  foldersApi,
  listenContextApi,
  notchApi,
  notesApi,
  permissionsApi,
  updateApi,
  resumeApi,
  screenApi,
  settingsApi,
  shortcutsApi,
  usageApi,
  windowApi,
} from ".";

const msg = { role: "user", content: "hi", type: "text", timestamp: 5, tokensUsed: null, audioUrl: null, imageUrl: null, model: null };

const record = toNativeSettings(DEFAULT_UI_SETTINGS);

// Each wrapper, and the command and argument names the native side reads.
const CALLS: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ["settingsApi.getSettings", () => settingsApi.getSettings(), "get_settings", undefined],
  ["settingsApi.saveSettings", () => settingsApi.saveSettings(record), "save_settings", { settings: record }],
  ["shortcutsApi.registerAppShortcut", () => shortcutsApi.registerAppShortcut("opacity_up", "Alt+Up"), "register_app_shortcut", { shortcutType: "opacity_up", accelerator: "Alt+Up" }],
  ["notesApi.cleanupOldNotes", () => notesApi.cleanupOldNotes(0), "cleanup_old_notes", { autoDeleteDays: 0 }],
  ["windowApi.closePanelWindow", () => windowApi.closePanelWindow(), "close_panel_window", undefined],
  ["windowApi.closeDetachedNoteWindow", () => windowApi.closeDetachedNoteWindow("n1"), "close_detached_note_window", { noteId: "n1" }],
  ["notchApi.hasNotch", () => notchApi.hasNotch(), "has_notch", undefined],
  ["notchApi.showNotification", () => notchApi.showNotification("Saved", "success", 4000), "show_notch_notification", { message: "Saved", notifType: "success", durationMs: 4000 }],
  ["appInfoApi.getVersion", () => appInfoApi.getVersion(), "get_version", undefined],
  ["appInfoApi.getShellVersion", () => appInfoApi.getShellVersion(), "plugin:app|version", undefined],
  ["appInfoApi.openExternal", () => appInfoApi.openExternal("mailto:?subject=a"), "open_external", { url: "mailto:?subject=a" }],
  ["windowApi.openListenWindow", () => windowApi.openListenWindow(), "open_listen_window", undefined],
  ["windowApi.openDetachedNoteWindow", () => windowApi.openDetachedNoteWindow("n1", "T", 600, 700), "open_detached_note_window", { noteId: "n1", title: "T", width: 600, height: 700 }],
  ["notesApi.createNote (unset keys left out)", () => notesApi.createNote("T", "<p>c</p>", undefined, "manual", "ready"), "create_note", { title: "T", content: "<p>c</p>", noteType: "manual", status: "ready" }],
  ["notesApi.updateNote", () => notesApi.updateNote("n1", { title: "T", folderId: "" }), "update_note", { id: "n1", title: "T", folderId: "" }],
  ["notesApi.deleteNote", () => notesApi.deleteNote("n1"), "delete_note", { id: "n1" }],
  ["notesApi.searchNotes", () => notesApi.searchNotes("q"), "search_notes", { query: "q" }],
  ["notesApi.filterNotes", () => notesApi.filterNotes("manual"), "filter_notes", { noteType: "manual" }],
  ["notesApi.previewSummary (no instruction)", () => notesApi.previewSummary("n1", "tok"), "preview_note_summary", { id: "n1", token: "tok" }],
  ["notesApi.generateNoteFromTranscript", () => notesApi.generateNoteFromTranscript("t", "tok", 60, 9, undefined), "generate_note_from_transcript", { transcript: "t", token: "tok", durationSec: 60, sessionStartedAt: 9 }],
  ["foldersApi.listFolders", () => foldersApi.listFolders(), "list_folders", undefined],
  ["foldersApi.createFolder", () => foldersApi.createFolder("F"), "create_folder", { name: "F" }],
  ["foldersApi.renameFolder", () => foldersApi.renameFolder("f1", "G"), "rename_folder", { id: "f1", name: "G" }],
  ["foldersApi.deleteFolder", () => foldersApi.deleteFolder("f1"), "delete_folder", { id: "f1" }],
  ["conversationsApi.getConversations (every type)", () => conversationsApi.getConversations(), "get_conversations", {}],
  ["conversationsApi.getConversations", () => conversationsApi.getConversations("ask"), "get_conversations", { conversationType: "ask" }],
  ["conversationsApi.createConversation", () => conversationsApi.createConversation("T", "ask", msg), "create_conversation", { title: "T", conversationType: "ask", initialMessage: msg }],
  ["conversationsApi.addMessage", () => conversationsApi.addMessage("c1", msg), "add_message", { conversationId: "c1", message: msg }],
  ["conversationsApi.persistConversationMessage", () => conversationsApi.persistConversationMessage(null, "T", "listen", msg), "persist_conversation_message", { conversationId: null, title: "T", conversationType: "listen", message: msg }],
  ["conversationsApi.renameConversation", () => conversationsApi.renameConversation("c1", "N"), "rename_conversation", { id: "c1", newTitle: "N" }],
  ["conversationsApi.togglePin", () => conversationsApi.togglePin("c1"), "toggle_pin", { id: "c1" }],
  ["conversationsApi.linkConversationToNote", () => conversationsApi.linkConversationToNote("c1", "n1"), "link_conversation_to_note", { conversationId: "c1", noteId: "n1" }],
  ["conversationsApi.cleanupOldConversations", () => conversationsApi.cleanupOldConversations(90), "cleanup_old_conversations", { olderThanDays: 90 }],
  ["chatApi.streamChat (no model, no feature)", () => chatApi.streamChat([{ role: "user", content: "q" }], "tok"), "stream_chat", { messages: [{ role: "user", content: "q" }], token: "tok" }],
  ["chatApi.streamClaudeChat", () => chatApi.streamClaudeChat([], "tok", "m", "ask"), "stream_claude_chat", { messages: [], token: "tok", model: "m", feature: "ask" }],
  ["chatApi.streamVisionChat (a single picture)", () => chatApi.streamVisionChat("p", "data:image/jpeg;base64,AA", "tok"), "stream_vision_chat", { prompt: "p", imageData: "data:image/jpeg;base64,AA", token: "tok" }],
  ["chatApi.streamVisionChat (a follow-up)", () => chatApi.streamVisionChat("p", "d", "tok", 3000, { messages: [{ role: "user", content: "p" }], capturedAt: 7 }), "stream_vision_chat", { prompt: "p", imageData: "d", token: "tok", maxTokens: 3000, messages: [{ role: "user", content: "p" }], capturedAt: 7 }],
  ["listenContextApi.getListenContext", () => listenContextApi.getListenContext(), "get_listen_context", undefined],
  ["listenContextApi.getRecentTranscript", () => listenContextApi.getRecentTranscript(), "get_recent_transcript", undefined],
  ["listenContextApi.updateListenContext", () => listenContextApi.updateListenContext({ screenContext: "s" }), "update_listen_context", { context: { screenContext: "s" } }],
  ["dockApi.reflow", () => dockApi.reflow(), "dock_reflow", undefined],
  ["dockApi.dragStart", () => dockApi.dragStart("input", 10, 20), "dock_drag_start", { window: "input", mouseX: 10, mouseY: 20 }],
  ["windowApi.openInputWindow", () => windowApi.openInputWindow(), "open_input_window", undefined],
  ["screenApi.captureChatFrame", () => screenApi.captureChatFrame(2, 1500), "capture_chat_frame", { monitorId: 2, maxAgeMs: 1500 }],
  ["screenApi.startScreenWatch (the main display)", () => screenApi.startScreenWatch(), "start_screen_watch", {}],
  ["screenApi.screenWatchImage", () => screenApi.screenWatchImage("f1"), "screen_watch_image", { id: "f1" }],
  ["permissionsApi.openSettingsPane", () => permissionsApi.openSettingsPane("screen"), "open_settings_pane", { kind: "screen" }],
  ["permissionsApi.openSettings", () => permissionsApi.openSettings("microphone"), "open_settings_pane", { kind: "microphone" }],
  ["permissionsApi.restart", () => permissionsApi.restart(), "plugin:process|restart", undefined],
  ["updateApi.checkForUpdate", () => updateApi.checkForUpdate(), "check_for_update", undefined],
  ["updateApi.installUpdate", () => updateApi.installUpdate(), "install_update", undefined],
  ["windowApi.showUpdateWindow", () => windowApi.showUpdateWindow(), "show_update_window", undefined],
  ["windowApi.openPermissionsWindow", () => windowApi.openPermissionsWindow(), "open_permissions_window", undefined],
  ["usageApi.refreshUsageData (signed out)", () => usageApi.refreshUsageData(null), "refresh_usage_data", { token: null }],
  ["usageApi.getUsageData", () => usageApi.getUsageData(), "get_usage_data", undefined],
  ["authApi.getAuthState", () => authApi.getAuthState(), "get_auth_state", undefined],
  ["authApi.validateToken", () => authApi.validateToken("tok"), "validate_token", { token: "tok" }],
  ["resumeApi.getStatus", () => resumeApi.getStatus(), "get_resume_status", undefined],
  ["resumeApi.getAskDocumentContext", () => resumeApi.getAskDocumentContext(500), "get_ask_document_context", { maxCharacters: 500 }],
  ["resumeApi.clearAttachment", () => resumeApi.clearAttachment(3), "clear_context_attachment", { attachmentId: 3 }],
];

describe("command wrappers", () => {
  afterEach(removeFakeIpc);

  it.each(CALLS)("%s sends its command", async (_name, call, cmd, args) => {
    const ipc = installFakeIpc();
    await call();
    expect(ipc.invoke.mock.calls).toEqual([[cmd, args]]);
  });

  it.each(CALLS)("%s rejects, never throws, without a bridge", async (_name, call) => {
    let promise: Promise<unknown> | undefined;
    expect(() => (promise = call())).not.toThrow();
    await expect(promise).rejects.toBeInstanceOf(IpcUnavailableError);
  });

  it("a refusal reaches the caller with its text", async () => {
    installFakeIpc(() => {
      throw "Command get_version not found";
    });
    await expect(appInfoApi.getVersion()).rejects.toBe("Command get_version not found");
  });
});

describe("the notes list's answer", () => {
  afterEach(removeFakeIpc);

  it("is read as one summary per row, keyed by the answer's fields", async () => {
    installFakeIpc(() => ({
      fields: ["id", "title", "favorite", "folderId"],
      rows: [
        ["a", "First", true, null],
        ["b", "Second", false, "f1"],
      ],
    }));
    await expect(notesApi.getNoteSummaries()).resolves.toEqual([
      { id: "a", title: "First", favorite: true, folderId: null },
      { id: "b", title: "Second", favorite: false, folderId: "f1" },
    ]);
  });

  it.each<[string, unknown]>([
    ["nothing", null],
    ["a bare list", [{ id: "a" }]],
    ["no rows", { fields: ["id"] }],
    ["a key that is not a text", { fields: ["id", 2], rows: [] }],
    ["a row short of a value", { fields: ["id", "title"], rows: [["a"]] }],
    ["a row that is no list", { fields: ["id"], rows: [{ id: "a" }] }],
  ])("refuses %s with a clear error", async (_name, answer) => {
    installFakeIpc(() => answer);
    await expect(notesApi.getNoteSummaries()).rejects.toThrow("The notes list could not be read");
  });
});
