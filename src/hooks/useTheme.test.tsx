import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { createThemeStore, DARK_THEME, type ThemeStore } from "../stores/themeStore";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { emitEvent } from "../lib/ipc";
import { useOpacityShortcuts, useThemeInit, useThemeSync } from "./useTheme";

function windowStore(sourceId: string): ThemeStore {
  return createThemeStore({
    storage: () => localStorage,
    emit: emitEvent,
    prefersDark: () => false,
    interfaceOpacity: () => 0.9,
    root: () => document.documentElement,
    sourceId,
  });
}

function Hooks({ store }: { store: ThemeStore }) {
  useThemeInit(store);
  useThemeSync(store);
  useOpacityShortcuts(store);
  return null;
}

let ipc: ReturnType<typeof installFakeIpc>;

beforeEach(() => {
  localStorage.clear();
  ipc = installFakeIpc();
});

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("theme hooks", () => {
  it("announce the window's state on start and follow the opacity shortcuts", async () => {
    const store = windowStore("me");
    const view = render(<Hooks store={store} />);
    await settle();
    expect(ipc.emit).toHaveBeenCalledWith("theme-sync", expect.objectContaining({ sourceId: "me", sequence: 1 }));

    const shortcut = async (event: string, payload?: unknown) => {
      await act(() => emitEvent(event, payload));
      return store.getState().backgroundOpacity;
    };
    expect(await shortcut("toggle-background-opacity")).toBe(20);
    expect(await shortcut("adjust-background-opacity", -10)).toBe(10);
    expect(await shortcut("adjust-background-opacity", 0)).toBe(10);
    expect(await shortcut("toggle-background-opacity")).toBe(90);

    view.unmount();
    expect(ipc.listenerCount("toggle-background-opacity")).toBe(0);
    expect(ipc.listenerCount("theme-sync")).toBe(0);
  });

  it("take another window's theme-sync", async () => {
    const store = windowStore("me");
    render(<Hooks store={store} />);
    await settle();
    await act(() =>
      emitEvent("theme-sync", {
        sourceId: "other",
        sequence: 1,
        currentMode: "dark",
        currentTheme: DARK_THEME,
        backgroundOpacity: 55,
        backgroundBlurEnabled: true,
        customThemes: [],
      }),
    );
    expect(store.getState()).toMatchObject({ currentMode: "dark", backgroundOpacity: 55, backgroundBlurEnabled: true });
  });
});
