import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { NotesPanel } from "./NotesPanel";
import { summaryRows } from "../../../stores/testing/noteRows";

beforeAll(() => {
  return loadEnglishTexts();
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  window.localStorage.clear();
});

const FOLDER = { id: "f1", name: "Clients", createdAt: 1, updatedAt: 1 };

async function mount() {
  const ipc = installFakeIpc((cmd) => (cmd === "list_folders" ? [FOLDER] : cmd === "get_note_summaries" ? summaryRows([]) : null));
  render(
    <ToastProvider>
      <NotesPanel />
    </ToastProvider>,
  );
  await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
  return { ipc, closes: () => ipc.callsOf("close_notes_window").length };
}

const escape = (target: Element | Window = window) => fireEvent.keyDown(target, { key: "Escape" });

describe("leaving the notes window", () => {
  it("the close button and Escape in the list hide the window", async () => {
    const { closes } = await mount();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(closes()).toBe(1);
    escape();
    expect(closes()).toBe(2);
  });

  it("Escape belongs to a field being typed in, an open menu and the create form", async () => {
    const { closes } = await mount();
    fireEvent.click(screen.getByTestId("notes-search-open"));
    escape(screen.getByTestId("notes-search-input"));
    expect(closes()).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "New folder" }));
    escape(screen.getByPlaceholderText("Folder name..."));
    expect(closes()).toBe(0);

    fireEvent.click(screen.getByTestId("notes-filter"));
    escape();
    expect(closes()).toBe(0);
    fireEvent.mouseDown(document.body);

    fireEvent.keyDown(window, { key: "n" });
    expect(await screen.findByText("New manual note")).toBeTruthy();
    escape();
    expect(closes()).toBe(0);
  });
});

describe("a folder's menu", () => {
  it("renames the folder with a trimmed, changed name; Escape there neither renames nor hides the window", async () => {
    const { ipc, closes } = await mount();
    fireEvent.click(screen.getByTestId("folder-menu-button"));
    escape();
    expect(closes()).toBe(0);
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByDisplayValue("Clients");
    fireEvent.change(field, { target: { value: "Gone" } });
    escape(field);
    expect(screen.getByRole("button", { name: "Clients" })).toBeTruthy();

    fireEvent.click(screen.getByTestId("folder-menu-button"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const again = screen.getByDisplayValue("Clients");
    fireEvent.change(again, { target: { value: "  Key clients " } });
    fireEvent.keyDown(again, { key: "Enter" });
    await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
    expect(ipc.callsOf("rename_folder")).toEqual([{ id: "f1", name: "Key clients" }]);
    expect(closes()).toBe(0);
  });
});
