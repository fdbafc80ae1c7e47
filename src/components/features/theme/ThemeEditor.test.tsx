import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useSettingsStore } from "../../../stores/settingsStore";
import {
  DARK_THEME,
  DEFAULT_THEME_SNAPSHOT,
  emptyThemeColors,
  LIGHT_THEME,
  useThemeStore,
  type Theme,
  type ThemeSyncPayload,
} from "../../../stores/themeStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { cardSwatches } from "./ThemeCard";
import { ThemeEditor } from "./ThemeEditor";

const mine: Theme = { id: "custom-1-a", name: "Mine", colors: emptyThemeColors({ backgroundSolid: "#123456" }) };

describe("card swatches", () => {
  const computed = { background: "rgb(1, 1, 1)", text: "rgb(2, 2, 2)" };
  it.each<[string, Theme, boolean, { background: string; text: string }]>([
    ["own colours first", { ...mine, colors: emptyThemeColors({ background: "#aaa", text: "#bbb" }) }, true, { background: "#aaa", text: "#bbb" }],
    ["the active card shows the document's colours", mine, true, computed],
    ["built-in light, not active", LIGHT_THEME, false, { background: "#ffffff", text: "#ffffff" }],
    ["built-in dark, not active", DARK_THEME, false, { background: "#0f0f0f", text: "#ffffff" }],
    ["a user theme falls back to its solid background", mine, false, { background: "#123456", text: "#000000" }],
    ["and to black without one", { ...mine, colors: emptyThemeColors() }, false, { background: "#000000", text: "#000000" }],
  ])("%s", (_name, theme, active, expected) => {
    expect(cardSwatches(theme, active, computed)).toEqual(expected);
  });
});

// Simulated typing and clicks take their time on a loaded machine.
describe("ThemeEditor", { timeout: 30_000 }, () => {
  let ipc: ReturnType<typeof installFakeIpc>;
  const root = document.documentElement;

  beforeEach(() => {
    localStorage.clear();
    root.removeAttribute("style");
    ipc = installFakeIpc();
    useSettingsStore.getState().applyRemoteChange({ appLanguage: "fr" });
    useThemeStore.setState({ ...DEFAULT_THEME_SNAPSHOT, customThemes: [] });
  });

  afterEach(() => {
    cleanup();
    removeFakeIpc();
  });

  const card = (id: string) => screen.getByTestId(`theme-card-${id}`);
  const openEditor = () => userEvent.click(screen.getByRole("button", { name: "Personnaliser les couleurs" }));

  it("lists the built-in themes, then the user themes, and applies one", async () => {
    useThemeStore.setState({ customThemes: [mine] });
    render(<ThemeEditor />);
    expect(screen.getAllByRole("listitem").map((item) => item.dataset.testid)).toEqual([
      "theme-card-dark",
      "theme-card-light",
      "theme-card-custom-1-a",
    ]);
    expect(within(card("light")).getByText("Actif")).toBeTruthy();
    expect(within(card("dark")).getByText("(Par défaut)")).toBeTruthy();
    // Built-in names in the interface language, the marker a word apart.
    expect(card("dark").textContent).toContain("Sombre (Par défaut)");
    expect(card("light").textContent).toContain("Clair (Par défaut)");
    expect(card("custom-1-a").textContent).toContain("Mine");
    expect(within(card("dark")).queryByRole("button", { name: "Supprimer" })).toBeNull();

    await userEvent.click(within(card("dark")).getByRole("button", { name: "Appliquer" }));
    expect(useThemeStore.getState()).toMatchObject({ currentMode: "dark", currentTheme: DARK_THEME });

    await userEvent.click(within(card("custom-1-a")).getByRole("button", { name: "Supprimer" }));
    expect(useThemeStore.getState().customThemes).toEqual([]);
  });

  it("previews colours in every window and saves them as a new theme", async () => {
    render(<ThemeEditor />);
    await openEditor();
    const dialog = screen.getByRole("dialog", { name: "Personnaliser les couleurs" });
    const create = within(dialog).getByRole("button", { name: "Créer" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    expect(within(dialog).getByPlaceholderText("Clair custom")).toBeTruthy();

    fireEvent.change(within(dialog).getByLabelText("Arrière-plan"), { target: { value: "#101010" } });
    expect(root.style.getPropertyValue("--theme-background")).toBe("#101010");
    expect(root.style.getPropertyValue("--theme-card")).toBe("#101010");
    await vi.waitFor(() => expect(ipc.emit).toHaveBeenCalled());
    const preview = ipc.emit.mock.calls.at(-1)![1] as ThemeSyncPayload;
    expect(preview.currentTheme).toMatchObject({ id: "light", name: "Light", isDefault: true });
    expect(preview.currentTheme.colors.background).toBe("#101010");

    await userEvent.type(within(dialog).getByLabelText("Nom du nouveau thème"), "  Night  {Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();
    const state = useThemeStore.getState();
    expect(state.currentMode).toBe("custom");
    expect(state.currentTheme).toMatchObject({ name: "Night", colors: { background: "#101010", card: "#101010" } });
    expect(state.customThemes).toHaveLength(1);
  });

  it("Escape ends a preview and puts the remembered theme back", async () => {
    useThemeStore.setState({ currentMode: "dark", currentTheme: DARK_THEME });
    render(<ThemeEditor />);
    await openEditor();
    fireEvent.change(screen.getByLabelText("Texte"), { target: { value: "#ff0000" } });
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useThemeStore.getState()).toMatchObject({ currentMode: "dark", currentTheme: DARK_THEME, customThemes: [] });
  });

  it("a duplicate is what the editor edits when next opened", async () => {
    render(<ThemeEditor />);
    await userEvent.click(within(card("dark")).getByRole("button", { name: "Dupliquer" }));
    const copy = useThemeStore.getState().customThemes[0];
    expect(copy.name).toBe("Dark Copy");

    await openEditor();
    const dialog = screen.getByRole("dialog", { name: "Modifier: Dark Copy" });
    fireEvent.change(within(dialog).getByLabelText("Texte"), { target: { value: "#eeeeee" } });
    expect(root.style.getPropertyValue("--theme-text")).toBe("#eeeeee");
    await userEvent.click(within(dialog).getByRole("button", { name: "Enregistrer les modifications" }));
    expect(useThemeStore.getState().getThemeById(copy.id)?.colors.text).toBe("#eeeeee");
    expect(useThemeStore.getState().currentTheme).toEqual(LIGHT_THEME); // editing does not switch themes
  });

  it("the slider sets the background opacity", () => {
    render(<ThemeEditor />);
    fireEvent.change(screen.getByRole("slider", { name: "Opacité de l’arrière-plan" }), { target: { value: "35" } });
    expect(useThemeStore.getState().backgroundOpacity).toBe(35);
    expect(screen.getByText("35%")).toBeTruthy();
  });

  it("the mode buttons choose the mode", async () => {
    render(<ThemeEditor />);
    await userEvent.click(screen.getByRole("button", { name: "Sombre" }));
    expect(useThemeStore.getState().currentMode).toBe("dark");
    await userEvent.click(screen.getByRole("button", { name: "Personnalisé" }));
    expect(useThemeStore.getState()).toMatchObject({ currentMode: "custom", currentTheme: DARK_THEME });
    expect(screen.getByRole("button", { name: "Personnalisé" }).getAttribute("aria-pressed")).toBe("true");
  });
});
