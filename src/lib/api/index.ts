// Typed wrappers over the native commands, one module per domain
// (`settingsApi`, `notesApi`, `windowApi`, ...). Views, stores and hooks call
// the native side only through these: a wrapper names its command once, sends
// the arguments under the names the command reads and types the answer.
// Every wrapper is async, so a missing bridge rejects just as a refusal does,
// and it adds nothing else (no caching, no catching): the command's error
// text reaches the caller. Keys whose value is undefined are left out of the
// arguments (`definedArgs`), which the native side reads as "not given". A
// domain gets its own `<domain>Api.ts` here when its first view arrives,
// re-exported below. `lib/ipc.ts` stays the only module that talks to the
// bridge itself.

export { appInfoApi } from "./appInfoApi";
export { authApi, withTimeout, type AuthState } from "./authApi";
export { chatApi, type ChatMessage, type TextChatEnd } from "./chatApi";
export { conversationsApi, type Conversation, type ConversationMessage, type NewConversationMessage } from "./conversationsApi";
export { listenContextApi, type ListenContext } from "./listenContextApi";
export { listenApi, type ListenRequest, type ListenRequestStatus, type Suggestion, type TranscriptPayload } from "./listenApi";
export { dockApi, type DockWindow } from "./dockApi";
export { foldersApi, type Folder } from "./foldersApi";
export { notchApi, type NotchNotificationType } from "./notchApi";
export { notesApi, type Note, type NoteUpdateFields, type SummaryPreview } from "./notesApi";
export { notesService, type NoteChanges } from "./notesService";
export { resumeApi, type ContextAttachment, type ResumeStatus } from "./resumeApi";
export { screenApi, type CaptureMonitor, type FrameSummary, type ScreenWatchStatus } from "./screenApi";
export { permissionsApi, type MicrophoneRequestResult, type MicrophoneStatus, type PermissionsStatus } from "./permissionsApi";
export { updateApi, type UpdateCheckResult } from "./updateApi";
export { settingsApi, type AppSettings, type NativeShortcuts } from "./settingsApi";
export { shortcutsApi } from "./shortcutsApi";
export { usageApi } from "./usageApi";
export { windowApi, type WindowVisibility } from "./windowApi";
