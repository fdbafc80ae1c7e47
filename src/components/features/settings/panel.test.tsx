import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createRef } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { PANEL_LAST_TAB_KEY, PanelWindow } from "../../layout/windows/PanelWindow";
import { bugReportUrl, feedbackMailUrl, SettingsTab, type SettingsTabProps } from "./SettingsTab";

beforeAll(() => {
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.scrollIntoView ??= () => {};
  return loadEnglishTexts();
});
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

describe("the panel frame", () => {
  it.each([
    [null, "Settings"],
    ["bogus", "Settings"],
    ["shortcuts", "Shortcuts"],
    ["activity", "Activity"],
  ])("opens on the remembered tab (%s → %s)", async (stored, title) => {
    installFakeIpc();
    if (stored !== null) localStorage.setItem(PANEL_LAST_TAB_KEY, stored);
    render(
      <ToastProvider>
        <PanelWindow panelWindowSizeRef={createRef()} />
      </ToastProvider>,
    );
    expect(screen.getByTestId("panel-title").textContent).toBe(title);
    await settle();
  });

  it("a pressed tab is shown, remembered, and marked saved only where changes save themselves", async () => {
    installFakeIpc();
    render(
      <ToastProvider>
        <PanelWindow panelWindowSizeRef={createRef()} />
      </ToastProvider>,
    );
    const nav = screen.getByRole("navigation", { name: "Settings navigation" });
    expect(screen.getByTestId("panel-saved").textContent).toBe("Saved automatically");
    fireEvent.click(within(nav).getByRole("button", { name: "Account" }));
    expect(screen.getByTestId("panel-title").textContent).toBe("Account");
    expect(screen.queryByTestId("panel-saved")).toBeNull();
    expect(localStorage.getItem(PANEL_LAST_TAB_KEY)).toBe("account");
    await settle();
  });
});

describe("the Dock section and the shortcuts editor in the panel", () => {
  const renderPanel = (platform: string) => {
    installFakeIpc((cmd) => {
      if (cmd === "get_platform") return platform;
      if (cmd === "get_dock_preferences") return { visible: true, iconPng: null };
      return null;
    });
    render(
      <ToastProvider>
        <PanelWindow panelWindowSizeRef={createRef()} />
      </ToastProvider>,
    );
  };

  it.each([
    ["macos", true],
    ["linux", false],
  ])("on %s the settings tab leads with the Dock section: %s", async (platform, shown) => {
    renderPanel(platform);
    await settle();
    const tab = screen.getByTestId("panel-tab-settings");
    const dock = within(tab).queryByTestId("app-appearance");
    expect(dock !== null).toBe(shown);
    if (dock) {
      // It comes before the language card, not somewhere further down.
      const language = within(tab).getByTestId("settings-language");
      expect(dock.compareDocumentPosition(language) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it("the shortcuts tab holds the recorder rows with the stored accelerators", async () => {
    localStorage.setItem(PANEL_LAST_TAB_KEY, "shortcuts");
    renderPanel("linux");
    await settle();
    const tab = screen.getByTestId("panel-tab-shortcuts");
    expect(within(tab).getByTestId("shortcuts-tab")).toBeTruthy();
    expect(within(tab).getByText("Open listen window")).toBeTruthy();
    expect(within(tab).getByText("Show/Hide App")).toBeTruthy();
  });
});

function renderTab(overrides: Partial<SettingsTabProps> = {}, answer: (cmd: string) => unknown = () => null) {
  const ipc = installFakeIpc(answer);
  const props: SettingsTabProps = {
    enableNotifications: true,
    setEnableNotifications: vi.fn(async () => true),
    appLanguage: "en",
    setAppLanguage: vi.fn(),
    resetSettings: vi.fn(async () => true),
    autoDeleteDays: 30,
    setAutoDeleteDays: vi.fn(),
    ...overrides,
  };
  render(
    <ToastProvider>
      <SettingsTab {...props} />
    </ToastProvider>,
  );
  return { ipc, props };
}

describe("the full reset", () => {
  it.each<[string, () => Promise<boolean>, string, boolean]>([
    ["answered true", async () => true, "Settings reset to defaults.", true],
    ["answered false", async () => false, "Couldn't reset all settings.", true],
    ["thrown", async () => Promise.reject(new Error("boom")), "Couldn't reset settings right now.", false],
  ])("%s", async (_name, resetSettings, toast, english) => {
    const { props } = renderTab({ resetSettings: vi.fn(resetSettings) });
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    const dialog = screen.getByRole("dialog", { name: "Reset settings" });
    expect(document.body.style.overflow).toBe("hidden");
    fireEvent.click(within(dialog).getByRole("button", { name: "Reset" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await settle();
    expect(props.resetSettings).toHaveBeenCalledTimes(1);
    expect(props.setAppLanguage).toHaveBeenCalledTimes(english ? 1 : 0);
    if (english) expect(props.setAppLanguage).toHaveBeenCalledWith("en");
    expect(screen.getByText(toast)).toBeTruthy();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
  ])("%s closes the confirmation without resetting", async (_name, close) => {
    const { props } = renderTab();
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
    expect(props.resetSettings).not.toHaveBeenCalled();
    await settle();
  });
});

describe("the updates section", () => {
  it("nothing newer: the status says so and the check button stays", async () => {
    renderTab({}, (cmd) => (cmd === "check_for_update" ? { available: false, version: null, body: null } : null));
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await settle();
    expect(screen.getByTestId("update-status").textContent).toBe("Your app is up to date.");
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
  });

  it("a version found turns the button into the download; a failure after the download finished clears the status", async () => {
    let fail: (error: Error) => void = () => {};
    const { ipc } = renderTab({}, (cmd) => {
      if (cmd === "check_for_update") return { available: true, version: "3.1.0", body: null };
      if (cmd === "install_update") return new Promise((_, reject) => (fail = reject));
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await settle();
    expect(screen.getByTestId("update-status").textContent).toBe("Update available: v3.1.0");
    fireEvent.click(screen.getByRole("button", { name: "Download update" }));
    await settle();
    await act(async () => void (await ipc.emit("update:progress", { percent: 55 })));
    expect(screen.getByTestId("update-percent").textContent).toBe("55%");
    expect(screen.getByTestId("update-status").textContent).toBe("Downloading update… 55%");
    await act(async () => void (await ipc.emit("update:ready", null)));
    expect(screen.getByTestId("update-status").textContent).toBe("Update installed. Restart to apply.");
    await act(async () => fail(new Error("The signature verification failed")));
    await settle();
    expect(screen.getByTestId("update-error").textContent).toBe("The signature verification failed");
    expect(screen.queryByTestId("update-status")).toBeNull();
  });

  it("a failing check shows its text, or the fixed one when it has none", async () => {
    renderTab({}, (cmd) => {
      if (cmd === "check_for_update") throw new Error("");
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await settle();
    expect(screen.getByTestId("update-error").textContent).toBe("Couldn't check for updates.");
    expect(screen.queryByTestId("update-status")).toBeNull();
    expect((screen.getByRole("button", { name: "Check for updates" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the other sections", () => {
  it.each([
    ["true", () => true, true],
    ["false", () => false, false],
    ["a failure", () => Promise.reject(new Error("Command has_notch not found")), false],
  ])("the notch style shows only when has_notch answers true (%s)", async (_name, answer, shown) => {
    renderTab({}, (cmd) => (cmd === "has_notch" ? answer() : null));
    await settle();
    expect(screen.queryByRole("region", { name: "Notification style" }) !== null).toBe(shown);
  });

  it("a refused notifications change shows the failure toast", async () => {
    renderTab({ setEnableNotifications: vi.fn(async () => false) });
    fireEvent.click(screen.getByRole("switch", { name: "Notifications" }));
    await settle();
    expect(screen.getByText("Couldn't update the notifications setting.")).toBeTruthy();
  });

  it("choosing Never (manual) sets 0; a stored value outside the options selects none", async () => {
    const { props } = renderTab({ autoDeleteDays: 45 });
    const trigger = screen.getByRole("combobox", { name: "Automatic deletion of notes" });
    expect(trigger.textContent).toBe("");
    await userEvent.click(trigger);
    await userEvent.click(await screen.findByRole("option", { name: "Never (manual)" }));
    expect(props.setAutoDeleteDays).toHaveBeenCalledWith(0);
  });

  it("the support addresses are built as the tracker and the mail client read them", async () => {
    const bug = new URL(bugReportUrl("https://tracker.example/new"));
    expect(bug.searchParams.get("title")).toBe("[Bug] ");
    expect(bug.searchParams.get("labels")).toBe("bug");
    expect(bug.searchParams.get("body")?.split("\n").slice(0, 4)).toEqual(["## Describe the bug", "", "## Steps to reproduce", "1."]);
    const mail = feedbackMailUrl("help@example.org");
    expect(mail.startsWith("mailto:help@example.org?subject=%5BKiru%5D%20Feedback&body=Hi%20Kiru%20team%2C%0A%0A")).toBe(true);
    const { ipc } = renderTab();
    fireEvent.click(screen.getByRole("button", { name: "Report a bug" }));
    await settle();
    expect(ipc.callsOf("open_external")).toEqual([{ url: bugReportUrl() }]);
  });
});
