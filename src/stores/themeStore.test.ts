import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  adjustedOpacity,
  createThemeStore,
  DARK_THEME,
  emptyThemeColors,
  LIGHT_THEME,
  surfaceAlphas,
  THEME_COLOR_KEYS,
  THEME_STORAGE_KEY,
  themeVariable,
  toggledOpacity,
  withAlpha,
  writeThemeToDocument,
  type Theme,
  type ThemeStore,
  type ThemeSyncPayload,
} from "./themeStore";

const root = document.documentElement;

/** Windows joined by a fake of the shell's global emit: every window hears every event, the sender too. */
function shellEvents() {
  const windows: ThemeStore[] = [];
  const sent: ThemeSyncPayload[] = [];
  const emit = vi.fn(async (_event: string, payload: unknown) => {
    sent.push(payload as ThemeSyncPayload);
    for (const w of windows) w.getState().receiveThemeSync(payload as ThemeSyncPayload);
  });
  const open = (sourceId: string, storage: Storage = localStorage) => {
    const store = createThemeStore({
      storage: () => storage,
      emit,
      prefersDark: () => false,
      interfaceOpacity: () => 0.9,
      root: () => root,
      sourceId,
    });
    windows.push(store);
    return store;
  };
  return { open, sent, emit };
}

function userTheme(id: string, colors: Partial<Theme["colors"]>): Theme {
  return { id, name: id, colors: { ...emptyThemeColors(), ...colors } };
}

function inline(name: string) {
  return { value: root.style.getPropertyValue(name), priority: root.style.getPropertyPriority(name) };
}

beforeEach(() => {
  localStorage.clear();
  root.className = "";
  root.removeAttribute("style");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("colour maths", () => {
  it.each<[number, boolean, number, number]>([
    [0, false, 0.1, 0.15],
    [20, false, 0.27, 0.32],
    [90, false, 0.865, 0.915],
    [100, false, 0.95, 1],
    [0, true, 0.55, 0.6],
    [100, true, 0.55, 0.6],
  ])("opacity %i, blur %s: border %f, card %f", (opacity, blur, border, card) => {
    expect(surfaceAlphas(opacity, blur)).toEqual({ border, card });
  });

  it.each<[string, string]>([
    ["#abc", "rgba(170, 187, 204, 0.5)"],
    ["#040404", "rgba(4, 4, 4, 0.5)"],
    ["#11223344", "rgba(17, 34, 51, 0.5)"],
    ["rgb(1, 2, 3)", "rgba(1, 2, 3, 0.5)"],
    ["rgba(10,20,30,0.9)", "rgba(10, 20, 30, 0.5)"],
    ["rgb(1 2 3 / 40%)", "rgba(1, 2, 3, 0.5)"],
    ["oklch(50% 0 0)", "oklch(50% 0 0)"],
    ["#zzz", "#zzz"],
  ])("%s with alpha 0.5 is %s", (color, expected) => {
    expect(withAlpha(color, 0.5)).toBe(expected);
  });

  it.each([
    ["backgroundSolid", "--theme-background-solid"],
    ["textSecondary", "--theme-text-secondary"],
    ["interfaceOpacity", "--theme-interface-opacity"],
    ["card", "--theme-card"],
  ])("%s maps to %s", (key, variable) => {
    expect(themeVariable(key)).toBe(variable);
  });
});

describe("writing a theme onto the document", () => {
  it("a built-in theme leaves its colours to the stylesheet and tints card and border", () => {
    root.classList.add("theme-custom-1-x", "theme-light", "keep-me");
    root.style.setProperty("--theme-secondary", "red");
    writeThemeToDocument(DARK_THEME, { backgroundOpacity: 100, backgroundBlurEnabled: false, interfaceOpacity: 0 });

    expect([...root.classList].sort()).toEqual(["keep-me", "theme-dark"]);
    expect(inline("--theme-secondary").value).toBe("");
    expect(inline("--theme-card")).toEqual({ value: "rgba(4, 4, 4, 1)", priority: "important" });
    expect(inline("--theme-border")).toEqual({ value: "rgba(4, 4, 4, 0.95)", priority: "important" });
    expect(root.getAttribute("data-background-opacity")).toBe("100");
    expect(inline("--theme-backdrop-filter").value).toBe("none");
    expect(inline("--interface-opacity").value).toBe("0.9");
    expect(inline("--interface-opacity-percent").value).toBe("90");
  });

  it("a user theme writes its set colours, translucent ones with the surface alpha", () => {
    root.style.setProperty("--theme-accent", "gold");
    const theme = userTheme("custom-1-abc", {
      border: "#abc",
      primary: "oklch(60% .2 290)",
      card: "rgb(10, 20, 30)",
      text: "#123",
    });
    writeThemeToDocument(theme, { backgroundOpacity: 20, backgroundBlurEnabled: true, interfaceOpacity: 0.75 });

    expect(root.classList.contains("theme-custom-1-abc")).toBe(true);
    expect(inline("--theme-border")).toEqual({ value: "rgba(170, 187, 204, 0.55)", priority: "important" });
    expect(inline("--theme-primary")).toEqual({ value: "oklch(60% .2 290)", priority: "important" });
    expect(inline("--theme-card")).toEqual({ value: "rgba(10, 20, 30, 0.6)", priority: "important" });
    expect(inline("--theme-text")).toEqual({ value: "#123", priority: "" });
    expect(inline("--theme-accent").value).toBe("gold"); // empty entries leave their variable alone
    expect(inline("--theme-interface-opacity").value).toBe("90");
    expect(inline("--theme-background-solid").value).toBe("#000000");
    expect(inline("--theme-backdrop-filter").value).toBe("blur(24px)");
    expect(inline("--interface-opacity-percent").value).toBe("75");
  });

  it("a built-in theme after a user theme keeps none of the user theme's colours", () => {
    const everyColour = Object.fromEntries(THEME_COLOR_KEYS.map((key) => [key, "#123456"]));
    writeThemeToDocument(userTheme("custom-1-all", everyColour), { backgroundOpacity: 60, backgroundBlurEnabled: false });
    for (const theme of [LIGHT_THEME, DARK_THEME]) {
      writeThemeToDocument(theme, { backgroundOpacity: 100, backgroundBlurEnabled: false });
      const left = [...THEME_COLOR_KEYS, "interfaceOpacity"]
        .map(themeVariable)
        .filter((name) => root.style.getPropertyValue(name) !== "" && name !== "--theme-card" && name !== "--theme-border");
      expect(left).toEqual([]);
      // Card and border are the built-in theme's own tints, not the user's.
      const solid = theme === DARK_THEME ? "4, 4, 4" : "245, 245, 245";
      expect(inline("--theme-card").value).toBe(`rgba(${solid}, 1)`);
      expect(inline("--theme-border").value).toBe(`rgba(${solid}, 0.95)`);
    }
  });

  it.each([
    ["custom-light-1", "", "#f8f9fa"],
    ["custom-2", "", "#000000"],
    ["custom-3", "#222", "#222"],
  ])("theme %s with solid background %j gets %s", (id, backgroundSolid, expected) => {
    writeThemeToDocument(userTheme(id, { backgroundSolid }), { backgroundBlurEnabled: false });
    expect(inline("--theme-background-solid").value).toBe(expected);
    expect(root.getAttribute("data-background-opacity")).toBe("20"); // unset opacity reads as 20
  });
});

describe("background opacity", () => {
  it.each([
    [35, 90],
    [36, 20],
    [20, 90],
    [100, 20],
  ])("toggling from %i gives %i", (from, to) => {
    expect(toggledOpacity(from)).toBe(to);
  });

  it.each<[number, unknown, number | undefined]>([
    [5, -10, 0],
    [95, 10, 100],
    [50, 0, undefined],
    [50, 3, 60],
    [50, -0.5, 40],
    [50, "up", undefined],
  ])("adjusting %i by %j gives %j", (from, payload, to) => {
    expect(adjustedOpacity(from, payload)).toBe(to);
  });

  it.each([
    [150, 100],
    [-5, 0],
    [42, 42],
  ])("setting %i stores %i and marks the root", (value, stored) => {
    const store = shellEvents().open("a");
    store.getState().setBackgroundOpacity(value);
    expect(store.getState().backgroundOpacity).toBe(stored);
    expect(root.getAttribute("data-background-opacity")).toBe(String(stored));
  });
});

describe("applying", () => {
  it("writes 50 ms later, with the theme of the call and the opacity of the write", () => {
    vi.useFakeTimers();
    const store = shellEvents().open("a");
    store.getState().setTheme("dark");
    store.setState({ currentTheme: store.getState().getThemeById("light")!, backgroundOpacity: 0 });
    vi.advanceTimersByTime(49);
    expect(root.classList.contains("theme-dark")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(root.classList.contains("theme-dark")).toBe(true);
    expect(inline("--theme-card").value).toBe("rgba(4, 4, 4, 0.15)");
  });

  it.each([
    ["a stored theme", { currentMode: "dark", currentTheme: { id: "dark" } }, "theme-dark"],
    ["the system's scheme for the system mode", { currentMode: "system", currentTheme: { id: "dark" } }, "theme-light"],
  ])("a page's start writes %s at once, telling no other window", (_name, state, expected) => {
    vi.useFakeTimers();
    localStorage.setItem(THEME_STORAGE_KEY, JSON.stringify({ state }));
    const windows = shellEvents();
    windows.open("a").getState().writeStoredTheme();
    expect(root.classList.contains(expected)).toBe(true);
    expect(windows.emit).not.toHaveBeenCalled();
  });
});

describe("theme-sync between windows", () => {
  it("a window takes another's change, drops its own, and never sends a received change on", async () => {
    const shell = shellEvents();
    const a = shell.open("a");
    const b = shell.open("b");

    a.getState().setBackgroundOpacity(40);
    a.getState().setMode("dark");
    await vi.waitFor(() => expect(b.getState().currentMode).toBe("dark"));
    expect(b.getState().backgroundOpacity).toBe(40);
    expect(shell.sent.map((p) => [p.sourceId, p.sequence])).toEqual([["a", 1], ["a", 2]]);
  });

  it("takes only the newest event per sender", () => {
    const b = shellEvents().open("b");
    const event = (sourceId: string, sequence: number, backgroundOpacity: number): ThemeSyncPayload => ({
      sourceId,
      sequence,
      backgroundOpacity,
      backgroundBlurEnabled: false,
      currentMode: "dark",
      currentTheme: DARK_THEME,
      customThemes: [],
    });
    const receive = (payload: ThemeSyncPayload) => {
      b.getState().receiveThemeSync(payload);
      return b.getState().backgroundOpacity;
    };
    expect(receive(event("a", 5, 50))).toBe(50);
    expect(receive(event("a", 5, 60))).toBe(50); // same sequence: stale
    expect(receive(event("a", 4, 70))).toBe(50); // older: stale
    expect(receive(event("c", 1, 80))).toBe(80); // a new sender is always taken
    expect(receive(event("a", 6, 90))).toBe(90);
    expect(receive(event("b", 99, 10))).toBe(90); // its own
  });

  it("fills what an older sender left out", () => {
    const b = shellEvents().open("b");
    b.getState().setBackgroundBlurEnabled(true);
    b.getState().receiveThemeSync({
      sourceId: "old",
      sequence: 1,
      currentMode: "light",
      currentTheme: DARK_THEME,
      customThemes: [],
    } as unknown as ThemeSyncPayload);
    expect(b.getState()).toMatchObject({ backgroundOpacity: 20, backgroundBlurEnabled: false, currentTheme: DARK_THEME });
  });

  it("every window writes the received state to the shared record", () => {
    const shell = shellEvents();
    const a = shell.open("a");
    shell.open("b");
    a.getState().setMode("dark");
    const record = JSON.parse(localStorage.getItem(THEME_STORAGE_KEY)!);
    expect(record).toEqual({
      state: {
        currentMode: "dark",
        currentTheme: DARK_THEME,
        backgroundOpacity: 100,
        backgroundBlurEnabled: false,
        customThemes: [],
      },
      version: 0,
    });
  });
});

describe("themes and modes", () => {
  it("the mode custom without a user theme keeps the current built-in theme", () => {
    const store = shellEvents().open("a");
    store.getState().setMode("custom");
    expect(store.getState().currentMode).toBe("custom");
    expect(store.getState().currentTheme.id).toBe("light");
  });

  it("the mode custom takes the last user theme when a built-in one is current", () => {
    const store = shellEvents().open("a");
    const first = store.getState().createCustomTheme("One", emptyThemeColors());
    const second = store.getState().createCustomTheme("Two", emptyThemeColors());
    expect(first).toMatch(/^custom-\d+-[0-9a-z]+$/);
    store.getState().setMode("custom");
    expect(store.getState().currentTheme.id).toBe(second);
  });

  it("deleting the current user theme switches to the built-in dark theme", () => {
    const store = shellEvents().open("a");
    const id = store.getState().createCustomTheme("Mine", emptyThemeColors({ text: "#eee" }));
    store.getState().setTheme(id);
    expect(store.getState().currentMode).toBe("custom");
    store.getState().deleteCustomTheme(id);
    expect(store.getState()).toMatchObject({ currentMode: "dark", currentTheme: DARK_THEME, customThemes: [] });
  });

  it("an unknown id changes nothing", () => {
    const store = shellEvents().open("a");
    const before = store.getState();
    store.getState().setTheme("nope");
    expect(store.getState().duplicateTheme("nope", "Copy")).toBeUndefined();
    expect(store.getState()).toBe(before);
  });

  it("updating the current user theme updates it in the list and as current", () => {
    const store = shellEvents().open("a");
    const id = store.getState().createCustomTheme("Mine", emptyThemeColors({ text: "#eee" }));
    store.getState().setTheme(id);
    store.getState().updateCustomTheme(id, { colors: { ...store.getState().currentTheme.colors, background: "#101010" } });
    expect(store.getState().currentTheme.colors).toMatchObject({ background: "#101010", text: "#eee" });
    expect(store.getState().getThemeById(id)?.colors.background).toBe("#101010");
  });

  it("the system mode follows the preferred scheme without changing the mode", () => {
    const store = createThemeStore({
      storage: () => localStorage,
      emit: async () => {},
      prefersDark: () => true,
      interfaceOpacity: () => 0.9,
      root: () => root,
      sourceId: "s",
    });
    store.getState().setMode("system");
    expect(store.getState()).toMatchObject({ currentMode: "system", currentTheme: DARK_THEME });
  });

  it("duplicating the built-in light theme fills its empty colours from the stylesheet", () => {
    const style = document.createElement("style");
    style.textContent = ":root.theme-light { --theme-background: #f5f5f5; --theme-text: #000; }";
    document.head.append(style);
    root.className = "theme-dark other";
    try {
      const store = shellEvents().open("a");
      const id = store.getState().duplicateTheme("light", "Light Copy")!;
      const copy = store.getState().getThemeById(id)!;
      expect(copy).toMatchObject({ name: "Light Copy" });
      expect(copy.isDefault).toBeFalsy();
      expect(copy.colors).toMatchObject({ background: "#f5f5f5", text: "#000", backgroundSolid: "#F5F5F5" });
      expect(root.className).toBe("theme-dark other");
    } finally {
      style.remove();
    }
  });

  it("duplicating a built-in theme reads the stylesheet, not the current user theme's inline colours", () => {
    const style = document.createElement("style");
    style.textContent = ":root.theme-light { --theme-background: #f5f5f5; --theme-text: #000; --theme-card: #fff; }";
    document.head.append(style);
    try {
      const store = shellEvents().open("a");
      const mine = userTheme("custom-5-mine", { background: "#101010", text: "#eeeeee", card: "#202020" });
      writeThemeToDocument(mine, { backgroundOpacity: 50, backgroundBlurEnabled: false });
      const inlineBefore = root.style.cssText;
      const classesBefore = root.className;

      const id = store.getState().duplicateTheme("light", "Light Copy")!;
      expect(store.getState().getThemeById(id)!.colors).toMatchObject({
        background: "#f5f5f5",
        text: "#000",
        card: "#fff",
        backgroundSolid: "#F5F5F5",
      });
      // The current theme's values and classes are back in place afterwards.
      expect(root.style.cssText).toBe(inlineBefore);
      expect(inline("--theme-card").priority).toBe("important");
      expect(root.className).toBe(classesBefore);
    } finally {
      style.remove();
    }
  });
});

describe("the persisted record", () => {
  it("takes built-in definitions from the program and user themes as stored", () => {
    const mine = userTheme("custom-9-z", { text: "#abc" });
    localStorage.setItem(
      THEME_STORAGE_KEY,
      JSON.stringify({
        state: { currentMode: "dark", currentTheme: { ...DARK_THEME, name: "Old dark" }, customThemes: [mine] },
        version: 0,
      }),
    );
    const store = shellEvents().open("a");
    expect(store.getState()).toMatchObject({
      hasHydrated: true,
      currentMode: "dark",
      currentTheme: DARK_THEME,
      backgroundOpacity: 100,
      customThemes: [mine],
    });
  });

  it("an unreadable record leaves the defaults and marks the load as not done", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(THEME_STORAGE_KEY, "{nope");
    const store = shellEvents().open("a");
    expect(store.getState()).toMatchObject({ hasHydrated: false, currentMode: "light", backgroundOpacity: 100 });
  });
});
