import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { loadEnglishTexts } from "../../../i18n/testing";
import { ListenSidebar, type ListenPanel, type ListenSidebarProps } from "./ListenSidebar";

beforeAll(loadEnglishTexts);
afterEach(cleanup);

function draw(props: Partial<ListenSidebarProps> = {}) {
  const onPanelChange = vi.fn();
  render(
    <ListenSidebar activePanel={null} isListening={false} hasListenContext={false} translationEnabled={false} onPanelChange={onPanelChange} {...props} />,
  );
  return onPanelChange;
}

describe("ListenSidebar", () => {
  it("shows the six buttons in order, named by their texts", () => {
    draw();
    const names = screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"));
    expect(names).toEqual(["Listen", "Requests", "Transcript", "Context", "Conversation history", "Translate"]);
  });

  it.each<[ListenPanel | null, string, ListenPanel | null]>([
    [null, "Requests", "requests"],
    ["requests", "Requests", null],
    ["requests", "Transcript", "transcript"],
    ["transcript", "Listen", null],
    [null, "Listen", null],
    ["history", "Context", "context"],
    ["translate", "Translate", null],
    ["context", "Conversation history", "history"],
  ])("with %s open, pressing %s asks for %s", async (open, button, expected) => {
    const onPanelChange = draw({ activePanel: open });
    await userEvent.click(screen.getByRole("button", { name: button }));
    expect(onPanelChange).toHaveBeenCalledWith(expected);
  });

  it("marks the open panel, or Listen when none is open", () => {
    draw({ activePanel: "transcript" });
    expect(screen.getByRole("button", { name: "Transcript" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Listen" }).getAttribute("aria-pressed")).toBe("false");
    cleanup();
    draw();
    expect(screen.getByRole("button", { name: "Listen" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("lights Translate while translation is on, without opening its panel", () => {
    draw({ translationEnabled: true });
    const translate = screen.getByRole("button", { name: "Translate" });
    expect(translate.dataset.highlighted).toBe("true");
    expect(translate.getAttribute("aria-pressed")).toBe("false");
  });

  it("shows the green dot on Context only when a listen context exists", () => {
    draw();
    expect(screen.queryByTestId("listen-context-dot")).toBeNull();
    cleanup();
    draw({ hasListenContext: true });
    expect(screen.getByRole("button", { name: "Context" }).querySelector("[data-testid=listen-context-dot]")).not.toBeNull();
  });
});
