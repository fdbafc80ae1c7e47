import { useEffect } from "react";
import { isNonEmptyText } from "../lib/text";
import {
  normalizeStoredSettings,
  parseSettingsRecord,
  SETTINGS_STORAGE_KEY,
  SETTINGS_SYNC_CHANNEL,
  shortcutSettingKeys,
  useSettingsStore,
  type SettingsStore,
  type SyncChannel,
  type UiSettings,
} from "../stores/settingsStore";

// Applies the other windows' settings changes as they come: from the
// BroadcastChannel messages and from their writes to local storage. A new
// language becomes this window's own choice: stored and announced again, so
// every window ends up holding and showing it. The listen speed mode and the
// shortcuts are only applied in memory: the sender has stored them already.

/** The listen speed mode and shortcuts of `incoming` that differ from `current`. */
function inMemoryChanges(current: UiSettings, incoming: Record<string, unknown>): Partial<UiSettings> {
  const changes: Record<string, unknown> = {};
  if (isNonEmptyText(incoming.listenSpeedMode) && incoming.listenSpeedMode !== current.listenSpeedMode) {
    changes.listenSpeedMode = incoming.listenSpeedMode;
  }
  for (const key of shortcutSettingKeys) {
    if (typeof incoming[key] === "string" && incoming[key] !== current[key]) changes[key] = incoming[key];
  }
  return changes;
}

function applyChanges(store: SettingsStore, incoming: Record<string, unknown>): void {
  const changes = inMemoryChanges(store.getState().settings, incoming);
  if (Object.keys(changes).length > 0) store.getState().applyRemoteChange(changes);
  if (isNonEmptyText(incoming.appLanguage)) store.getState().adoptLanguage(incoming.appLanguage);
}

/** One message of the settings channel; anything malformed is ignored. */
export function applySettingsSyncMessage(store: SettingsStore, message: unknown): void {
  if (message === null || typeof message !== "object") return;
  const data = message as Record<string, unknown>;
  switch (data.type) {
    case "language-change":
      applyChanges(store, { appLanguage: data.language });
      break;
    case "listen-speed-mode-change":
      applyChanges(store, { listenSpeedMode: data.listenSpeedMode });
      break;
    case "shortcuts-change":
      if (data.shortcuts !== null && typeof data.shortcuts === "object") {
        applyChanges(store, data.shortcuts as Record<string, unknown>);
      }
      break;
  }
}

/** Another window's write of the settings record (the page's storage event). */
export function applyStoredSettingsChange(store: SettingsStore, newValue: string | null): void {
  if (newValue === null) return;
  try {
    const parsed = parseSettingsRecord(newValue);
    if (parsed) applyChanges(store, normalizeStoredSettings(parsed));
  } catch {
    // An unreadable record brings nothing to apply.
  }
}

export type OpenChannel = () => SyncChannel;

const defaultOpenChannel: OpenChannel = () => new BroadcastChannel(SETTINGS_SYNC_CHANNEL);

const followers = new WeakMap<SettingsStore, { users: number; stop: () => void }>();

function startFollowing(store: SettingsStore, openChannel: OpenChannel): () => void {
  let channel: SyncChannel | undefined;
  try {
    channel = openChannel();
    channel.onmessage = (event) => applySettingsSyncMessage(store, event.data);
  } catch {
    channel = undefined;
  }
  const onStorage = (event: StorageEvent) => {
    if (event.key === SETTINGS_STORAGE_KEY) applyStoredSettingsChange(store, event.newValue);
  };
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener("storage", onStorage);
    if (channel) {
      channel.onmessage = null;
      channel.close();
    }
  };
}

/**
 * Follows the other windows' changes for as long as someone holds the
 * returned release function. Every user in a window shares one channel.
 */
export function followOtherWindows(
  store: SettingsStore = useSettingsStore,
  openChannel: OpenChannel = defaultOpenChannel,
): () => void {
  let follower = followers.get(store);
  if (!follower) {
    follower = { users: 0, stop: startFollowing(store, openChannel) };
    followers.set(store, follower);
  }
  follower.users += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const current = followers.get(store);
    if (!current) return;
    current.users -= 1;
    if (current.users === 0) {
      current.stop();
      followers.delete(store);
    }
  };
}

/** Mounted once per window by the application's start-up hook. */
export function useSettingsSync(store: SettingsStore = useSettingsStore): void {
  useEffect(() => followOtherWindows(store), [store]);
}
