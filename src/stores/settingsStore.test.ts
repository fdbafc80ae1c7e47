import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createSettingsStore,
  DEFAULT_UI_SETTINGS,
  SETTINGS_STORAGE_KEY,
  toNativeSettings,
  type SettingsStore,
  type UiSettings,
} from "./settingsStore";
import { channelBus, installFakeIpc, removeFakeIpc } from "./testing/fakeIpc";

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(SETTINGS_STORAGE_KEY);
  return text === null ? null : JSON.parse(text);
}

function store(value: unknown) {
  localStorage.setItem(SETTINGS_STORAGE_KEY, typeof value === "string" ? value : JSON.stringify(value));
}

let bus: ReturnType<typeof channelBus>;

/** A window's store: shares this page's local storage and the channel bus with every other one made here. */
async function openWindow(): Promise<SettingsStore> {
  const s = createSettingsStore({ storage: () => localStorage, openChannel: bus.openChannel });
  await s.getState().loadSettings();
  return s;
}

beforeEach(() => {
  localStorage.clear();
  bus = channelBus();
});

afterEach(() => {
  removeFakeIpc();
  vi.restoreAllMocks();
});

describe("loading the stored record", () => {
  it("starts from the 36 defaults and writes nothing when nothing is stored", async () => {
    const s = await openWindow();
    expect(Object.keys(s.getState().settings)).toHaveLength(36);
    expect(s.getState().settings).toEqual(DEFAULT_UI_SETTINGS);
    expect(stored()).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Partial<UiSettings>]>([
    ["unknown model choices become gpt", { askModelChoice: "o3", visionModelChoice: 7 }, { askModelChoice: "gpt", visionModelChoice: "gpt" }],
    ["known model choices stay", { askModelChoice: "claude-fast", visionModelChoice: "claude-advanced" }, { askModelChoice: "claude-fast", visionModelChoice: "claude-advanced" }],
    ["retired answer accelerator R", { shortcutAnswer: "CommandOrControl+Shift+R" }, { shortcutAnswer: "CommandOrControl+Shift+I" }],
    ["retired answer accelerator A", { shortcutAnswer: "CommandOrControl+Shift+A" }, { shortcutAnswer: "CommandOrControl+Shift+I" }],
    ["retired context accelerator", { shortcutContext: "CommandOrControl+Shift+C" }, { shortcutContext: "CommandOrControl+Shift+V" }],
    ["a chosen accelerator stays", { shortcutAnswer: "Alt+Q" }, { shortcutAnswer: "Alt+Q" }],
    ["stored values win, missing fields take defaults", { appLanguage: "de", autoDeleteDays: 0 }, { appLanguage: "de", autoDeleteDays: 0, stopDelay: 2000 }],
  ])("%s", async (_name, record, expected) => {
    store(record);
    const before = localStorage.getItem(SETTINGS_STORAGE_KEY);
    const s = await openWindow();
    expect(s.getState().settings).toMatchObject(expected);
    // Fixes live in memory only; the stored text waits for the next write.
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBe(before);
  });

  it("drops askProgrammingLanguage from storage at once and carries other unknown members along", async () => {
    store({ askProgrammingLanguage: "rust", legacyFlag: 3, appLanguage: "it" });
    const s = await openWindow();
    expect(stored()).toEqual({ legacyFlag: 3, appLanguage: "it" });
    expect(s.getState().settings).not.toHaveProperty("askProgrammingLanguage");

    s.getState().setNotchNotificationMode("both");
    expect(stored()).toMatchObject({ legacyFlag: 3, appLanguage: "it", notchNotificationMode: "both" });
  });

  it("falls back to the defaults on an unreadable record and leaves the text until the next write", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store("{not json");
    const s = await openWindow();
    expect(s.getState().settings).toEqual(DEFAULT_UI_SETTINGS);
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBe("{not json");
    error.mockRestore();

    s.getState().setAppLanguage("es");
    expect(stored()).toMatchObject({ ...DEFAULT_UI_SETTINGS, appLanguage: "es" });
  });
});

describe("toNativeSettings", () => {
  it("copies the six shared fields and renames the thirteen shortcuts", () => {
    const record: UiSettings = {
      ...DEFAULT_UI_SETTINGS,
      audioSource: "mix",
      qualityMode: "precise",
      alwaysOnTop: false,
      autoDeleteDays: 7,
      enableNotifications: false,
      hasSeenTutorial: true,
      shortcutOpacityUp: "Alt+Up",
      shortcutSuggestion4: "Alt+4",
      appLanguage: "ja",
    };
    expect(toNativeSettings(record)).toEqual({
      audioSource: "mix",
      qualityMode: "precise",
      alwaysOnTop: false,
      autoDeleteDays: 7,
      enableNotifications: false,
      hasSeenTutorial: true,
      shortcuts: {
        listen: "CommandOrControl+Shift+L",
        answer: "CommandOrControl+Shift+I",
        panel: "CommandOrControl+Shift+P",
        notes: "CommandOrControl+Shift+N",
        context: "CommandOrControl+Shift+V",
        hide: "CommandOrControl+Shift+H",
        opacity: "CommandOrControl+Shift+O",
        opacityUp: "Alt+Up",
        opacityDown: "CommandOrControl+Shift+Down",
        suggestion1: "CommandOrControl+1",
        suggestion2: "CommandOrControl+2",
        suggestion3: "CommandOrControl+3",
        suggestion4: "Alt+4",
      },
    });
  });
});

describe("synchronised setters", () => {
  it("store locally, then send the whole projection", async () => {
    const ipc = installFakeIpc();
    const s = await openWindow();
    await expect(s.getState().setAudioSource("system")).resolves.toBe(true);
    expect(stored()).toMatchObject({ audioSource: "system" });
    expect(ipc.callsOf("save_settings")).toEqual([{ settings: toNativeSettings(s.getState().settings) }]);
    expect(ipc.callsOf("save_settings")[0]).toMatchObject({ settings: { audioSource: "system" } });
  });

  it.each([
    ["setEnableNotifications", "enableNotifications", false, true],
    ["setAudioSource", "audioSource", "mix", "mic"],
  ] as const)("%s puts the former value back when the native side refuses", async (setter, field, value, former) => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "save_settings") throw "disk full";
    });
    const s = await openWindow();
    const answer = await (s.getState()[setter] as (v: unknown) => Promise<boolean>)(value);
    expect(answer).toBe(false);
    expect(s.getState().settings[field]).toBe(former);
    expect(stored()?.[field]).toBe(former);
    // The undo is local only: one native call in all.
    expect(ipc.callsOf("save_settings")).toHaveLength(1);
  });

  it("setHasSeenTutorial keeps the new value when refused", async () => {
    installFakeIpc(() => {
      throw "refused";
    });
    const s = await openWindow();
    await expect(s.getState().setHasSeenTutorial(true)).resolves.toBe(false);
    expect(s.getState().settings.hasSeenTutorial).toBe(true);
    expect(stored()?.hasSeenTutorial).toBe(true);
  });
});

describe("announcements", () => {
  it.each<[string, Partial<UiSettings>, unknown[]]>([
    ["the same language posts nothing", { appLanguage: "en" }, []],
    ["a new language posts one language-change", { appLanguage: "ar" }, [{ type: "language-change", language: "ar" }]],
    ["an empty language posts nothing", { appLanguage: "" }, []],
    ["a new listen speed mode", { listenSpeedMode: "precise" }, [{ type: "listen-speed-mode-change", listenSpeedMode: "precise" }]],
    ["an unchanged shortcut posts nothing", { shortcutHide: "CommandOrControl+Shift+H" }, []],
    ["a field that is not synchronised posts nothing", { notchNotificationMode: "both" }, []],
  ])("%s", async (_name, partial, messages) => {
    const s = await openWindow();
    s.getState().saveSettings(partial);
    expect(bus.posted).toEqual(messages);
    expect(bus.openCount()).toBe(0); // posting channels are closed at once
  });

  it("a changed shortcut posts all thirteen fields of the new record", async () => {
    const s = await openWindow();
    s.getState().saveSettings({ shortcutHide: "Alt+H" });
    expect(bus.posted).toHaveLength(1);
    const message = bus.posted[0] as { type: string; shortcuts: Record<string, string> };
    expect(message.type).toBe("shortcuts-change");
    expect(Object.keys(message.shortcuts)).toHaveLength(13);
    expect(message.shortcuts).toMatchObject({ shortcutHide: "Alt+H", shortcutListen: "CommandOrControl+Shift+L" });
  });

  it("a failed write keeps the change in memory, logs it and announces nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const full = { getItem: () => null, setItem: () => { throw new Error("QuotaExceededError"); } } as unknown as Storage;
    const s = createSettingsStore({ storage: () => full, openChannel: bus.openChannel });
    s.getState().saveSettings({ appLanguage: "de" });
    expect(s.getState().settings.appLanguage).toBe("de");
    expect(bus.posted).toEqual([]);
    expect(error.mock.calls.flat().join(" ")).toContain("Error saving settings:");
  });
});

describe("two windows sharing local storage", () => {
  it("a stale window never puts another window's change back", async () => {
    const a = await openWindow();
    const b = await openWindow();

    a.getState().setNotchNotificationMode("both");
    a.getState().setAskModelChoice("claude-fast");
    b.getState().setVisionModelChoice("claude-advanced"); // b still holds the old notch mode and ask model in memory

    expect(stored()).toMatchObject({
      notchNotificationMode: "both",
      askModelChoice: "claude-fast",
      visionModelChoice: "claude-advanced",
    });
    expect(b.getState().settings.notchNotificationMode).toBe("notch");
  });

  it("an undo after a refusal restores only its own field", async () => {
    installFakeIpc((cmd) => {
      if (cmd === "save_settings") throw "refused";
    });
    const a = await openWindow();
    const b = await openWindow();
    void a.getState().setAutoDeleteDays(90); // not awaited: the two writes overlap
    await b.getState().setEnableNotifications(false);
    expect(stored()).toMatchObject({ autoDeleteDays: 90, enableNotifications: true });
  });

  it("the projection carries the newest stored values, not the window's stale copy", async () => {
    const ipc = installFakeIpc();
    const a = await openWindow();
    const b = await openWindow();
    await a.getState().setAudioSource("system");
    await b.getState().setEnableNotifications(false);
    expect(ipc.callsOf("save_settings").at(-1)).toMatchObject({
      settings: { audioSource: "system", enableNotifications: false },
    });
  });

  it("a reset is written whole by the window's next change", async () => {
    installFakeIpc();
    const a = await openWindow();
    a.getState().setNotchNotificationMode("inApp");
    a.getState().setAskModelChoice("claude-fast");

    await expect(a.getState().resetSettings()).resolves.toBe(true);
    expect(stored()).toMatchObject({ notchNotificationMode: "inApp" }); // nothing written yet

    a.getState().setAppLanguage("en");
    expect(stored()).toMatchObject({ notchNotificationMode: "notch", askModelChoice: "gpt", appLanguage: "en" });
  });

  it("setSelectedModel keeps the model another window chose for another context", async () => {
    const a = await openWindow();
    const b = await openWindow();
    a.getState().setSelectedModel("text", "gpt-5.6");
    b.getState().setSelectedModel("vision-response", "claude-4");
    expect(stored()?.selectedModels).toEqual({ text: "gpt-5.6", "vision-response": "claude-4" });
  });
});

describe("other setters and resets", () => {
  it("getSelectedModel answers a retired model by its successor without rewriting it", async () => {
    store({ selectedModels: { text: "gpt-5.5", "vision-response": "gpt-4o" } });
    const s = await openWindow();
    expect(s.getState().getSelectedModel("text")).toBe("gpt-5.6");
    expect(s.getState().getSelectedModel("vision-response")).toBe("gpt-4o");
    expect(s.getState().getSelectedModel("other")).toBeUndefined();
    expect(stored()?.selectedModels).toEqual({ text: "gpt-5.5", "vision-response": "gpt-4o" });
  });

  it("setAutoDeleteDays stores the days, asks for a clean-up and survives its failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "cleanup_old_notes") throw "database is locked";
    });
    const s = await openWindow();
    await s.getState().setAutoDeleteDays(0);
    expect(stored()?.autoDeleteDays).toBe(0);
    expect(ipc.callsOf("cleanup_old_notes")).toEqual([{ autoDeleteDays: 0 }]);
    expect(ipc.callsOf("save_settings")).toEqual([]);
    expect(warn.mock.calls.flat().join(" ")).toContain("Failed to cleanup old notes after autoDeleteDays change");
  });

  it("resetSettings answers false when refused and keeps the defaults in memory", async () => {
    const ipc = installFakeIpc(() => {
      throw "refused";
    });
    store({ appLanguage: "de", legacyFlag: true });
    const s = await openWindow();
    await expect(s.getState().resetSettings()).resolves.toBe(false);
    expect(s.getState().settings).toEqual({ ...DEFAULT_UI_SETTINGS, legacyFlag: true });
    expect(ipc.callsOf("save_settings")).toEqual([{ settings: toNativeSettings(DEFAULT_UI_SETTINGS) }]);
  });

  it("resetShortcutSettings registers the thirteen defaults and reports a partial failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const ipc = installFakeIpc((cmd, args) => {
      if (cmd === "register_app_shortcut" && args?.shortcutType === "hide") throw "Shortcut 'X' is already in use";
    });
    store({ appLanguage: "fr", shortcutHide: "Alt+H" });
    const s = await openWindow();

    await expect(s.getState().resetShortcutSettings()).resolves.toBe(false);
    expect(s.getState().settings.shortcutHide).toBe("CommandOrControl+Shift+H");
    expect(ipc.callsOf("register_app_shortcut").map((a) => a?.shortcutType)).toEqual([
      "listen", "answer", "panel", "notes", "context", "opacity", "opacity_up", "opacity_down",
      "hide", "suggestion1", "suggestion2", "suggestion3", "suggestion4",
    ]);
    expect(warn).toHaveBeenCalledWith(
      "🟡 Toast: Certains raccourcis n’ont pas pu être restaurés. Vérifiez les conflits.",
    );
  });

  it("a shortcut setter puts the former accelerator back when registration fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "register_app_shortcut") throw "Shortcut 'Alt+L' is already in use";
    });
    const s = await openWindow();
    expect(await s.getState().setShortcutListen("alt + l")).toBe("Shortcut 'Alt+L' is already in use");
    expect(ipc.callsOf("register_app_shortcut")).toEqual([{ shortcutType: "listen", accelerator: "Alt+L" }]);
    expect(s.getState().settings.shortcutListen).toBe("CommandOrControl+Shift+L");
    expect(stored()?.shortcutListen).toBe("CommandOrControl+Shift+L");
    expect(ipc.callsOf("save_settings").at(-1)).toMatchObject({ settings: { shortcuts: { listen: "CommandOrControl+Shift+L" } } });
    expect(error).toHaveBeenCalledWith("🔴 Toast: Shortcut 'Alt+L' is already in use");
  });

  it("restartTutorial answers at once, closes the panel and announces the restart even when closing fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "close_panel_window") throw "no panel";
    });
    const s = await openWindow();
    void s.getState().setHasSeenTutorial(true); // settles in the background
    expect(s.getState().restartTutorial()).toBe(true);
    expect(s.getState().settings.hasSeenTutorial).toBe(false);
    await vi.waitFor(() => expect(ipc.emit).toHaveBeenCalledWith("tutorial:restart", undefined));
    expect(ipc.callsOf("close_panel_window")).toHaveLength(1);
  });

  it("resetStyleSettings restores the interface opacity", async () => {
    store({ interfaceOpacity: 0.4 });
    const s = await openWindow();
    await expect(s.getState().resetStyleSettings()).resolves.toBe(true);
    expect(stored()?.interfaceOpacity).toBe(0.9);
  });
});
