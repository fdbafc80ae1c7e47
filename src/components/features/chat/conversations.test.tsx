import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Conversation } from "../../../lib/api/conversationsApi";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { ListenConversationReadOnlyView } from "../../listen/ListenConversationReadOnlyView";
import { ConversationHistory } from "./ConversationHistory";
import {
  answerPairs,
  applyFilters,
  conversationService,
  generateSmartTitle,
  historyList,
  toUiConversation,
  type UiConversation,
} from "../../../lib/api/conversationService";
import { useConversations } from "./useConversations";
import { loadEnglishTexts } from "../../../i18n/testing";

beforeAll(loadEnglishTexts);

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

function record(id: string, fields: Partial<Conversation> = {}): Conversation {
  return {
    id,
    title: id,
    type: "ask",
    createdAt: 10,
    updatedAt: 10,
    totalTokens: 0,
    noteIds: null,
    tags: null,
    pinned: false,
    messages: [],
    ...fields,
  };
}

function msg(role: string, content: string, id = `${role}-${content}`) {
  return { id, conversationId: "c", role, content, type: "text", timestamp: 1, tokensUsed: null, audioUrl: null, imageUrl: null, model: null };
}

describe("generateSmartTitle", () => {
  it.each([
    ["no messages", [], "Nouvelle conversation"],
    ["no user message", [{ role: "assistant", content: "hi" }], "Nouvelle conversation"],
    ["first six words, punctuation gone", [{ role: "user", content: "  Hello, team: what   is the plan for friday release?" }], "Hello team what is the plan"],
    ["spaces only", [{ role: "user", content: "    " }], "Conversation"],
    ["accents kept, symbols gone", [{ role: "user", content: "Réunion à 10h €€ ok" }], "Réunion à 10h  ok"],
    ["long words cut at 47 + ...", [{ role: "user", content: `${"a".repeat(30)} ${"b".repeat(30)}` }], `${"a".repeat(30)} ${"b".repeat(16)}...`],
  ])("%s", (_name, messages, title) => {
    expect(generateSmartTitle(messages)).toBe(title);
  });
});

describe("conversation lists", () => {
  const list: UiConversation[] = [
    record("a", { type: "ask", title: "Budget", createdAt: 5, tags: '["work"]' }),
    record("v", { type: "vision", title: "Screen", createdAt: 15, pinned: true }),
    record("c", { type: "context", title: "Ctx", messages: [msg("user", "the ROADMAP plan")] }),
    record("l", { type: "listen", title: "Standup roadmap" }),
  ].map(toUiConversation);

  it.each([
    ["ask family", "ask", "", [["v"], ["a", "c"]]],
    ["listen only", "listen", "", [[], ["l"]]],
    ["every type", undefined, "", [["v"], ["a", "c", "l"]]],
    ["search trimmed, case-blind, in titles and messages", undefined, "  ROADMAP ", [[], ["c", "l"]]],
  ])("%s", (_name, type, search, [pinned, others]) => {
    const out = historyList(list, type, search);
    expect([out.pinned.map((c) => c.id), out.others.map((c) => c.id)]).toEqual([pinned, others]);
  });

  it("applyFilters: type, dates, tags and search all apply", () => {
    expect(applyFilters(list, { dateFrom: 6, dateTo: 12 }).map((c) => c.id)).toEqual(["c", "l"]);
    expect(applyFilters(list, { tags: ["work", "x"] }).map((c) => c.id)).toEqual(["a"]);
    expect(applyFilters(list, { type: "ask", search: "bud" }).map((c) => c.id)).toEqual(["a"]);
  });

  it("answer pairs: a user message takes the assistant message right after it", () => {
    const pairs = answerPairs(toUiConversation(record("x", { messages: [msg("user", "q1"), msg("assistant", "a1"), msg("user", "q2")] })).messages);
    expect(pairs.map((p) => [p.question.content, p.answer?.content ?? null])).toEqual([
      ["q1", "a1"],
      ["q2", null],
    ]);
  });

  it("records convert with note ids parsed and null metadata left out; bad JSON fails the load", async () => {
    const ui = toUiConversation(record("x", { noteIds: '["n1"]', messages: [{ ...msg("user", "q"), tokensUsed: 4 }] }));
    expect(ui.metadata).toEqual({ totalTokens: 0, pinned: false, noteIds: ["n1"] });
    expect(ui.messages[0]).toEqual({ id: "user-q", role: "user", content: "q", timestamp: 1, type: "text", metadata: { tokensUsed: 4 } });
    installFakeIpc(() => [record("bad", { tags: "not json" })]);
    expect(await conversationService.getConversations()).toEqual([]);
  });

  it("persistMessage with a title of spaces sends the default title", async () => {
    const ipc = installFakeIpc(() => record("n"));
    await conversationService.persistMessage(null, "   ", "listen", { role: "user", content: "q", timestamp: 1, type: "audio" });
    expect(ipc.callsOf("persist_conversation_message")[0]).toMatchObject({ conversationId: null, title: "Nouvelle conversation", conversationType: "listen" });
  });
});

describe("useConversations", () => {
  it("a failed rename keeps the row and shows the fixed text; the next operation clears it", async () => {
    installFakeIpc((cmd) => {
      if (cmd === "get_conversations") return [record("a", { title: "Old" })];
      if (cmd === "rename_conversation") throw "database is locked";
      return null;
    });
    const { result } = renderHook(() => useConversations());
    await waitFor(() => expect(result.current.loading).toBe(false));
    let renamed: boolean | undefined;
    await act(async () => void (renamed = await result.current.renameConversation("a", "New")));
    expect(renamed).toBe(false);
    expect(result.current.error).toBe("Erreur lors du renommage");
    expect(result.current.conversations[0].title).toBe("Old");
    await act(async () => void (await result.current.togglePin("a")));
    expect(result.current.error).toBeNull();
    expect(result.current.conversations[0].metadata.pinned).toBe(true);
  });
});

describe("ConversationHistory", () => {
  it("headings only with a pinned row; a rename of spaces is not saved, one with spaces is saved trimmed", async () => {
    let list = [record("a", { title: "Alpha" })];
    const ipc = installFakeIpc((cmd, args) => {
      if (cmd === "get_conversations") return list;
      if (cmd === "rename_conversation") list = [record("a", { title: String(args?.newTitle) })];
      return null;
    });
    render(<ConversationHistory type="ask" isOpen onConversationSelected={() => {}} />);
    await screen.findByText("Alpha");
    expect(screen.queryByText("Pinned")).toBeNull();
    expect(screen.queryByText("Recent")).toBeNull();

    fireEvent.click(screen.getByLabelText("Rename"));
    const box = screen.getByDisplayValue("Alpha");
    fireEvent.change(box, { target: { value: "   " } });
    await act(async () => void fireEvent.keyDown(box, { key: "Enter" }));
    expect(ipc.callsOf("rename_conversation")).toEqual([]);
    fireEvent.change(box, { target: { value: "  Beta  " } });
    await act(async () => void fireEvent.keyDown(box, { key: "Enter" }));
    expect(ipc.callsOf("rename_conversation")).toEqual([{ id: "a", newTitle: "Beta" }]);
    await screen.findByText("Beta");

    list = [record("a", { title: "Beta", pinned: true }), record("b")];
    await act(async () => void (await ipc.emit("conversations:updated", { conversationId: "a" })));
    await screen.findByText("Pinned");
    expect(screen.getByText("Recent")).toBeTruthy();
  });

  it("Enter on a row opens its conversation; Enter on the row's own actions does not", async () => {
    installFakeIpc((cmd) => (cmd === "get_conversations" ? [record("a", { title: "Alpha" })] : null));
    const selected: string[] = [];
    render(<ConversationHistory type="ask" isOpen onConversationSelected={(c) => selected.push(c.id)} />);
    await screen.findByText("Alpha");
    for (const action of ["Pin", "Rename", "Delete"]) fireEvent.keyDown(screen.getByLabelText(action), { key: "Enter" });
    expect(selected).toEqual([]);
    fireEvent.keyDown(screen.getByTestId("history-row"), { key: "Enter" });
    expect(selected).toEqual(["a"]);
  });

  it("a row shows its last message as plain words, and New conversation when that message is empty", async () => {
    installFakeIpc((cmd) =>
      cmd === "get_conversations"
        ? [
            record("a", { title: "Alpha", updatedAt: 30, messages: [msg("user", "q"), msg("assistant", "A **short** answer:\n```js\nrun()\n```\n| k | v |\n|---|---|\n| x | 1 |")] }),
            record("b", { title: "Beta", updatedAt: 20, messages: [msg("user", "")] }),
          ]
        : null,
    );
    render(<ConversationHistory type="ask" isOpen onConversationSelected={() => {}} />);
    await screen.findByText("Alpha");
    const previews = screen.getAllByTestId("history-row").map((row) => row.querySelectorAll("p")[1]?.textContent);
    expect(previews).toEqual(["A short answer: run() k · v · x · 1", "New conversation"]);
  });

  it("an empty search shows its query as typed", async () => {
    installFakeIpc(() => [record("a")]);
    render(<ConversationHistory isOpen onConversationSelected={() => {}} />);
    fireEvent.change(await screen.findByPlaceholderText("Search conversations..."), { target: { value: " Zz " } });
    expect(screen.getByText('No results for " Zz "')).toBeTruthy();
  });

  it("the read-only listen view shows a pair per question, the last without an answer", () => {
    const conversation = toUiConversation(record("l", { type: "listen", messages: [msg("user", "q1"), msg("assistant", "a1"), msg("user", "q2")] }));
    render(<ListenConversationReadOnlyView conversation={conversation} onClose={() => {}} />);
    expect(screen.getAllByTestId("qa-pair")).toHaveLength(2);
  });
});
