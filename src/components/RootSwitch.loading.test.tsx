import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { idleAskChat } from "../hooks/testing/idleAskChat";
import { idleVision } from "../hooks/testing/idleVision";
import { idleHud } from "../hooks/testing/idleHud";
import { parseWindowRoute } from "../hooks/useWindowRoute";
import { preloadHudView, preloadWindowView, RootSwitch, type RootSwitchProps } from "./RootSwitch";

// Each window's view comes from a chunk of its own: fetched ahead, it draws
// in the first render; a chunk that cannot be fetched leaves the error
// screen, never an empty window. Each case uses views no other case loads,
// since a loaded chunk stays loaded for the page's life.

const { marker } = vi.hoisted(() => ({
  marker: (name: string) => ({ [name]: () => <div data-testid="view">{name}</div> }),
}));
vi.mock("./layout/windows/HUB", () => marker("HUB"));
vi.mock("./common/auth/UpdateWindowRoute", () => marker("UpdateWindowRoute"));
vi.mock("./layout/windows/NotesWindow", () => marker("NotesWindow"));
vi.mock("./layout/windows/PanelWindow", () => marker("PanelWindow"));
// What the page sees when the engine cannot fetch a chunk.
vi.mock("./layout/windows/HelpWindow", () => {
  throw new TypeError("Importing a module script failed.");
});

function props(hash: string): RootSwitchProps {
  const ref = () => createRef<HTMLDivElement>();
  return {
    routes: parseWindowRoute(hash),
    sizeRefs: { input: ref(), context: ref(), listen: ref(), panel: ref(), suggestions: ref() },
    chatRefs: { scroll: ref(), end: ref() },
    askChat: idleAskChat(),
    vision: idleVision(),
    hud: idleHud(),
    authState: { isAuthenticated: true, isLoading: false },
  };
}

afterEach(cleanup);

describe("RootSwitch loading each window's view", () => {
  it.each([
    ["", "HUB"],
    ["#/update", "UpdateWindowRoute"],
    ["#/notes", "NotesWindow"],
  ])("%j fetched ahead draws %s in the first render, without suspending", async (hash, expected) => {
    await preloadWindowView(parseWindowRoute(hash));
    render(<RootSwitch {...props(hash)} />);
    expect(screen.getByTestId("view").textContent).toBe(expected);
  });

  it("a view not fetched ahead shows nothing until its chunk has come, then the view", async () => {
    render(<RootSwitch {...props("#/panel")} />);
    expect(screen.queryByTestId("view")).toBeNull();
    expect((await screen.findByTestId("view")).textContent).toBe("PanelWindow");
  });

  it("the bar's fetch is the one the page starts: once it settles the bar needs nothing more", async () => {
    await expect(preloadHudView()).resolves.toBeTruthy();
    render(<RootSwitch {...props("#/")} />);
    expect(screen.getByTestId("view").textContent).toBe("HUB");
  });

  it("a chunk that cannot be fetched: the fetch ahead settles quietly, and the window shows the error screen", async () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    await expect(preloadWindowView(parseWindowRoute("#/help"))).resolves.toBeUndefined();
    render(<RootSwitch {...props("#/help")} />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Quelque chose s'est mal passé");
    expect(screen.queryByTestId("view")).toBeNull();
    console.mockRestore();
  });
});
