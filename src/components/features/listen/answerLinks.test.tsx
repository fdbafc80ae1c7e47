import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { ListenAnswerArea, type ListenAnswerAreaProps } from "./ListenAnswerArea";
import { ListenTranslatePanel } from "./ListenPanels";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const answerArea = (answer: string): ReactElement => {
  const props: ListenAnswerAreaProps = {
    shown: null,
    hasRequests: false,
    following: true,
    requestError: null,
    currentQuestion: "Where are the docs?",
    currentAnswer: answer,
    language: null,
    isListening: true,
    isPaused: false,
    hasListenContext: true,
    promoteError: false,
    setPromoteError: vi.fn(),
    onFollowLive: vi.fn(),
    onSelect: vi.fn(),
    onFollowUpCreated: vi.fn(),
    onAddContext: vi.fn(),
  };
  return <ListenAnswerArea {...props} />;
};

// A pressed link in a Listen answer goes to the system browser, as in Ask; the
// page itself must not follow it (that would replace the Listen window's page).
describe("links in Listen answers", () => {
  it.each<[string, ReactElement]>([
    ["the answer area", answerArea("See [the docs](https://example.com/docs).")],
    [
      "the translation panel",
      <ListenTranslatePanel
        language="fr"
        answer={"ORIGINAL_ANSWER:\nVoir la doc.\nTRANSLATED_ANSWER:\nSee [the docs](https://example.com/docs)."}
        generating={false}
        onClose={vi.fn()}
      />,
    ],
  ])("%s opens the link through the system opener", async (_where, view) => {
    const ipc = installFakeIpc();
    render(view);
    const link = await screen.findByRole("link", { name: "the docs" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(link, click);
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(ipc.callsOf("open_external")).toEqual([{ url: "https://example.com/docs" }]));
  });
});
