import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { idleAskChat } from "../hooks/testing/idleAskChat";
import { idleVision } from "../hooks/testing/idleVision";
import { idleHud } from "../hooks/testing/idleHud";
import { parseWindowRoute } from "../hooks/useWindowRoute";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { loadRouteView, RootSwitch, type RootSwitchProps } from "./RootSwitch";

// A busy machine can take seconds to settle a view: wait for evidence generously.

// Each view stands in as a marker naming itself and the properties it got.
const { marker } = vi.hoisted(() => ({
  marker: (name: string) => ({
    [name]: (props: Record<string, unknown>) => (
      <div data-testid="view" data-props={Object.keys(props).sort().join(",")}>
        {name}
      </div>
    ),
  }),
}));
vi.mock("./layout/windows/NotchNotification", () => marker("NotchNotification"));
vi.mock("./layout/windows/ContextWindow", () => marker("ContextWindow"));
vi.mock("./layout/windows/InputWindow", () => marker("InputWindow"));
vi.mock("./layout/windows/ListenWindow", () => marker("ListenWindow"));
vi.mock("./layout/windows/HelpWindow", () => marker("HelpWindow"));
vi.mock("./layout/windows/PanelWindow", () => marker("PanelWindow"));
vi.mock("./layout/windows/SuggestionsWindow", () => marker("SuggestionsWindow"));
vi.mock("./layout/windows/NotesWindow", () => marker("NotesWindow"));
vi.mock("./layout/windows/HubBrightnessWindow", () => marker("HubBrightnessWindow"));
vi.mock("./common/auth/AuthComponent", () => marker("AuthComponent"));
vi.mock("./common/auth/PermissionsWindowRoute", () => marker("PermissionsWindowRoute"));
vi.mock("./common/auth/UpdateWindowRoute", () => marker("UpdateWindowRoute"));
vi.mock("./layout/windows/HUB", () => marker("HUB"));
vi.mock("./layout/modals/DetachedNoteWindow", () => ({
  DetachedNoteWindow: ({ noteId, onClose }: { noteId: string; onClose: () => void }) => (
    <button type="button" data-testid="view" onClick={onClose}>
      DetachedNoteWindow {noteId}
    </button>
  ),
}));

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

async function viewFor(hash: string): Promise<string> {
  render(<RootSwitch {...props(hash)} />);
  const view = await screen.findByTestId("view");
  return view.textContent ?? "";
}

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("RootSwitch", () => {
  // A suspended first render would be revealed by React only some 300 ms after its placeholder.
  // First in the file: no earlier test has drawn these views.
  it.each([["#/update"], ["#/notes"], ["#/listen"]])("%j: a view whose chunk the page asked for ahead is in the first render", async (hash) => {
    await loadRouteView(parseWindowRoute(hash));
    render(<RootSwitch {...props(hash)} />);
    expect(screen.getByTestId("view")).toBeTruthy();
  });

  it("the bar's page has no view chunk to ask for", () => {
    expect(loadRouteView(parseWindowRoute(""))).toBeNull();
  });

  it.each([
    ["#/notch", "NotchNotification"],
    ["#/context", "ContextWindow"],
    ["#/input", "InputWindow"],
    ["#/listen", "ListenWindow"],
    ["#listen", "ListenWindow"],
    ["#/help", "HelpWindow"],
    ["#/panel", "PanelWindow"],
    ["#/suggestions", "SuggestionsWindow"],
    ["#/notes", "NotesWindow"],
    ["#/hubbrightness", "HubBrightnessWindow"],
    ["#/auth", "AuthComponent"],
    ["#/permissions", "PermissionsWindowRoute"],
    ["#/update", "UpdateWindowRoute"],
    ["#/detached-note?noteId=n-42", "DetachedNoteWindow n-42"],
    ["#detached-note?x=1&noteId=a%20b", "DetachedNoteWindow a b"],
    ["", "HUB"],
    ["#/", "HUB"],
    ["#/listen?mode=x", "HUB"],
    ["#/settings", "HUB"],
    ["#/Listen", "HUB"],
  ])("%j shows %s", async (hash, expected) => {
    expect(await viewFor(hash)).toBe(expected);
  });

  it.each([["#/detached-note"], ["#/detached-note?noteId="], ["#/detached-note?other=1"]])(
    "%j without a note id says so instead",
    (hash) => {
      render(<RootSwitch {...props(hash)} />);
      expect(screen.getByRole("heading").textContent).toBe("Erreur");
      expect(screen.getByText("ID de note manquant")).toBeTruthy();
      expect(screen.queryByTestId("view")).toBeNull();
    },
  );

  it("hands the Ask window its size holders and the page's conversation", async () => {
    render(<RootSwitch {...props("#/input")} />);
    expect((await screen.findByTestId("view")).dataset.props).toBe(
      "activeConversationId,chatEndRef,chatMessages,chatScrollRef,includeListenContext,inputText,inputWindowSizeRef,isTextChatting,onConversationSelected,onSendText,setIncludeListenContext,setInputText,textChatResponse",
    );
  });

  it("hands the Vision view the answer split into parts and a prompt it keeps", async () => {
    render(<RootSwitch {...props("#/context")} vision={idleVision({ chatResponse: "See\n>>>CODE\nx()\n<<<CODE" })} />);
    expect((await screen.findByTestId("view")).dataset.props).toBe(
      "activeConversationId,chatResponse,contextWindowSizeRef,customPrompt,error,isAnalyzing,isCapturing,onActiveConversationIdChange,onAnalyzeClick,onAnalyzeWithPrompt,onClose,onResetContext,parts,setCustomPrompt",
    );
  });

  it("closes a detached note through its command, ignoring a failure", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "close_detached_note_window") throw "window 'detached-note-n1' not found";
      return null;
    });
    render(<RootSwitch {...props("#/detached-note?noteId=n1")} />);
    (await screen.findByTestId("view")).click();
    await vi.waitFor(() => expect(ipc.callsOf("close_detached_note_window")).toEqual([{ noteId: "n1" }]));
  });
});

describe("RootSwitch bar", () => {
  it("gives the bar the page's toggles, the sign-in state and quit as its close", async () => {
    const p = props("");
    render(<RootSwitch {...p} />);
    expect((await screen.findByTestId("view")).dataset.props).toBe("authState,onClose,onInputClick,onListenClick,onNotesClick,onPanelClick");
  });
});

describe("RootSwitch dock drag", () => {
  it.each([
    ["#/listen", "listen"],
    ["#/input", "input"],
    ["#/context", "context"],
    ["#/notes", null],
    ["", null],
  ])("a press on a drag area of %j drags the dock as %s", async (hash, dockWindow) => {
    const ipc = installFakeIpc();
    render(
      <div className="draggable-area" data-testid="area">
        <RootSwitch {...props(hash)} />
      </div>,
    );
    await screen.findByTestId("view");
    fireEvent.mouseDown(screen.getByTestId("area"), { button: 0, screenX: 10, screenY: 20 });
    fireEvent.mouseUp(window);
    const starts = ipc.callsOf("dock_drag_start");
    expect(starts).toEqual(dockWindow === null ? [] : [{ window: dockWindow, mouseX: 10, mouseY: 20 }]);
    expect(ipc.callsOf("dock_drag_end")).toEqual(dockWindow === null ? [] : [{ window: dockWindow }]);
  });

  it("tells the listen window whether it is being dragged", async () => {
    installFakeIpc();
    render(<RootSwitch {...props("#/listen")} />);
    expect((await screen.findByTestId("view")).dataset.props).toBe("isDragging,listenWindowSizeRef");
  });
});

describe("parseWindowRoute", () => {
  it("keeps the raw route and gives the location with one leading slash", () => {
    expect(parseWindowRoute("#/detached-note?noteId=1")).toMatchObject({
      route: "/detached-note?noteId=1",
      windowLocation: "#/detached-note?noteId=1",
      isDetachedNoteWindow: true,
      isMainWindow: false,
    });
    expect(parseWindowRoute("")).toMatchObject({ route: "", windowLocation: "#/", isMainWindow: true });
    expect(parseWindowRoute("#/settings").isMainWindow).toBe(false);
  });
});
