import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { splitVisionAnswer } from "../../../lib/visionAnswer";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { ContextWindow, type ContextWindowProps } from "./ContextWindow";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

function view(overrides: Partial<ContextWindowProps> = {}) {
  installFakeIpc();
  const answer = overrides.chatResponse ?? "";
  const props: ContextWindowProps = {
    isCapturing: false,
    isAnalyzing: false,
    customPrompt: "",
    setCustomPrompt: vi.fn(),
    chatResponse: answer,
    parts: splitVisionAnswer(answer),
    onAnalyzeClick: vi.fn(),
    onAnalyzeWithPrompt: vi.fn(),
    onResetContext: vi.fn(),
    contextWindowSizeRef: createRef(),
    onClose: vi.fn(),
    activeConversationId: null,
    onActiveConversationIdChange: vi.fn(),
    ...overrides,
  };
  render(<ContextWindow {...props} />);
  return props;
}

describe("ContextWindow", () => {
  it("draws code blocks as plain text, the streaming one marked busy, and markup in code never as elements", async () => {
    view({ chatResponse: "Fix:\n>>>CODE\n<img src=x onerror=alert(1)>\n<<<CODE\nThen:\n>>>CODE\nnpm te" });
    const blocks = [...document.querySelectorAll("pre")];
    expect(blocks.map((b) => [b.dataset.part, b.textContent, b.getAttribute("aria-busy")])).toEqual([
      ["code", "<img src=x onerror=alert(1)>", "false"],
      ["code-streaming", "npm te", "true"],
    ]);
    expect(document.querySelector("img")).toBeNull();
    expect(await screen.findByText("Fix:")).toBeTruthy();
  });

  it("the prompt is sent with the form; while busy nothing can start and the status says why", () => {
    const idle = view({ customPrompt: "What is on screen?" });
    fireEvent.submit(screen.getByRole("textbox").closest("form")!);
    fireEvent.click(screen.getByRole("button", { name: "Analyze screen" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear the answer" }));
    expect(idle.onAnalyzeWithPrompt).toHaveBeenCalledWith("What is on screen?");
    expect(idle.onAnalyzeClick).toHaveBeenCalledTimes(1);
    expect(idle.onResetContext).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("vision-status").textContent).toBe("Ready");
    cleanup();

    const busy = view({ isCapturing: true, customPrompt: "x" });
    fireEvent.submit(screen.getByRole("textbox").closest("form")!);
    expect(busy.onAnalyzeWithPrompt).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Analyze screen" })).toHaveProperty("disabled", true);
    expect(screen.getByTestId("vision-status").textContent).toBe("Capturing screen…");
  });

  it("a failure is shown as text", () => {
    view({ error: "<b>Your session has expired.</b>" });
    expect(screen.getByRole("alert").textContent).toBe("<b>Your session has expired.</b>");
  });
});
