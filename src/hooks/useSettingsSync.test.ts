import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createSettingsStore, SETTINGS_STORAGE_KEY, type SettingsStore } from "../stores/settingsStore";
import { channelBus } from "../stores/testing/fakeIpc";
import { applySettingsSyncMessage, followOtherWindows } from "./useSettingsSync";

let bus: ReturnType<typeof channelBus>;
let releases: (() => void)[] = [];

async function openWindow(): Promise<SettingsStore> {
  const store = createSettingsStore({ storage: () => localStorage, openChannel: bus.openChannel });
  await store.getState().loadSettings();
  return store;
}

function follow(store: SettingsStore) {
  const release = followOtherWindows(store, bus.openChannel);
  releases.push(release);
  return release;
}

beforeEach(() => {
  localStorage.clear();
  bus = channelBus();
});

afterEach(() => {
  for (const release of releases) release();
  releases = [];
});

/** Local storage as one window sees it, with the records this window wrote. */
function windowStorage() {
  const written: Record<string, unknown>[] = [];
  const storage = {
    getItem: (key: string) => localStorage.getItem(key),
    setItem: (key: string, value: string) => {
      if (key === SETTINGS_STORAGE_KEY) written.push(JSON.parse(value));
      localStorage.setItem(key, value);
    },
  } as Storage;
  return { storage, written };
}

const postedTypes = () => bus.posted.map((m) => (m as { type: string }).type);

describe("receiving another window's change", () => {
  it("takes a received language as its own choice: stores it and announces it once more", async () => {
    const sender = await openWindow();
    const own = windowStorage();
    const receiver = createSettingsStore({ storage: () => own.storage, openChannel: bus.openChannel });
    await receiver.getState().loadSettings();
    follow(sender);
    follow(receiver);

    sender.getState().setAppLanguage("ar");

    expect(receiver.getState().settings.appLanguage).toBe("ar");
    expect(own.written.map((record) => record.appLanguage)).toEqual(["ar"]);
    // The sender already holds "ar", so the second announcement ends there.
    expect(bus.posted).toEqual([
      { type: "language-change", language: "ar" },
      { type: "language-change", language: "ar" },
    ]);
    expect(sender.getState().settings.appLanguage).toBe("ar");
  });

  it("applies the listen speed mode and shortcuts in memory without writing or announcing them again", async () => {
    const sender = await openWindow();
    const own = windowStorage();
    const receiver = createSettingsStore({ storage: () => own.storage, openChannel: bus.openChannel });
    await receiver.getState().loadSettings();
    follow(receiver);

    sender.getState().saveSettings({ listenSpeedMode: "precise", shortcutHide: "Alt+H" });

    expect(receiver.getState().settings).toMatchObject({ listenSpeedMode: "precise", shortcutHide: "Alt+H" });
    expect(postedTypes()).toEqual(["listen-speed-mode-change", "shortcuts-change"]);
    expect(own.written).toEqual([]);
  });

  it("windows settle on the last of quick language changes, whatever the order of arrival", async () => {
    bus = channelBus({ queued: true });
    const chooser = await openWindow();
    const other = await openWindow();
    follow(chooser); // a window hears its own announcements too
    follow(other);

    chooser.getState().setAppLanguage("de");
    chooser.getState().setAppLanguage("ja");
    other.getState().setNotchNotificationMode("inApp"); // a change of another field in between
    bus.deliver();

    for (const w of [chooser, other]) expect(w.getState().settings.appLanguage).toBe("ja");
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!)).toMatchObject({
      appLanguage: "ja",
      notchNotificationMode: "inApp",
    });
  });

  it("a received language is not put back by the receiver's next own change", async () => {
    const sender = await openWindow();
    const receiver = await openWindow();
    follow(receiver);
    sender.getState().setAppLanguage("ja");
    receiver.getState().setNotchNotificationMode("inApp");
    sender.getState().setAppLanguage("zh");
    receiver.getState().setAskModelChoice("claude-advanced");
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!)).toMatchObject({
      appLanguage: "zh",
      notchNotificationMode: "inApp",
      askModelChoice: "claude-advanced",
    });
  });

  it.each<[string, unknown]>([
    ["an unknown type", { type: "volume-change", volume: 3 }],
    ["an empty language", { type: "language-change", language: "" }],
    ["shortcuts that are no object", { type: "shortcuts-change", shortcuts: "Alt+H" }],
    ["an empty listen speed mode", { type: "listen-speed-mode-change", listenSpeedMode: "" }],
    ["no object at all", "language-change"],
    ["a shortcut message carrying other fields", { type: "shortcuts-change", shortcuts: { audioSource: "system" } }],
  ])("ignores %s", async (_name, message) => {
    const store = await openWindow();
    const before = store.getState().settings;
    applySettingsSyncMessage(store, message);
    expect(store.getState().settings).toBe(before);
  });

  it("applying the same message twice changes nothing the second time", async () => {
    const store = await openWindow();
    const message = { type: "language-change", language: "hi" };
    applySettingsSyncMessage(store, message);
    const once = store.getState().settings;
    applySettingsSyncMessage(store, message);
    expect(store.getState().settings).toBe(once);
    expect(once.appLanguage).toBe("hi");
  });

  it("takes the language (stored and announced), listen speed mode and shortcuts from another window's storage write", async () => {
    const receiver = await openWindow();
    follow(receiver);
    const newValue = JSON.stringify({
      appLanguage: "pt",
      listenSpeedMode: "balanced",
      shortcutContext: "CommandOrControl+Shift+C", // retired: read as its successor
      shortcutNotes: "Alt+N",
      notchNotificationMode: "both", // travels only with the next load
    });
    window.dispatchEvent(new StorageEvent("storage", { key: SETTINGS_STORAGE_KEY, newValue }));
    expect(receiver.getState().settings).toMatchObject({
      appLanguage: "pt",
      listenSpeedMode: "balanced",
      shortcutContext: "CommandOrControl+Shift+V",
      shortcutNotes: "Alt+N",
      notchNotificationMode: "notch",
    });
    expect(bus.posted).toEqual([{ type: "language-change", language: "pt" }]);
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!)).toMatchObject({
      appLanguage: "pt",
      notchNotificationMode: "notch",
    });
  });
});

describe("following", () => {
  it("shares one channel per window and closes it with the last user", async () => {
    const store = await openWindow();
    const first = follow(store);
    const second = follow(store);
    expect(bus.openCount()).toBe(1);
    first();
    first(); // a second release of the same user counts once
    expect(bus.openCount()).toBe(1);
    second();
    expect(bus.openCount()).toBe(0);
  });
});
