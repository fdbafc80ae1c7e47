import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { importTitle, isValidMarkdownFile, markdownImporter } from "../import/markdownImporter";
import { exportFields, noteMailto, noteMarkdown, notePrintPage } from "./noteExport";
import { transcriptLines } from "./transcriptLines";
import { buildNoteQa, parseNoteQa, serializeNoteQa, type ListenRequestLike } from "./noteQa";
import { useAutoSave } from "./useAutoSave";

afterEach(() => {
  vi.useRealTimers();
  removeFakeIpc();
});

const req = (id: string, fields: Partial<ListenRequestLike> = {}): ListenRequestLike => ({
  id,
  status: "answered",
  question: ` ${id}? `,
  answer: ` answer ${id} `,
  generationOrder: 0,
  ...fields,
});

describe("the session's questions and answers", () => {
  it("roots in generation order, interrupted marked, follow-ups grouped under their root", () => {
    const items = buildNoteQa([
      req("a", { generationOrder: 2 }),
      req("b", { status: "incomplete", generationOrder: 1 }),
      req("b2", { parentId: "b", generationOrder: 4 }),
      req("b1", { parentId: "b2", generationOrder: 3 }),
      req("avail", { status: "available", generationOrder: 0 }),
      req("blank", { answer: "  ", generationOrder: 0 }),
    ]);
    expect(items).toEqual([
      {
        question: "b?",
        answer: "answer b",
        interrupted: true,
        followUps: [
          { question: "b1?", answer: "answer b1" },
          { question: "b2?", answer: "answer b2" },
        ],
      },
      { question: "a?", answer: "answer a" },
    ]);
  });

  it("follow-ups of an ineligible root or of a loop are dropped", () => {
    const items = buildNoteQa([
      req("root", { status: "available" }),
      req("f", { parentId: "root" }),
      req("x", { parentId: "y" }),
      req("y", { parentId: "x" }),
    ]);
    expect(items).toEqual([]);
    expect(serializeNoteQa(items)).toBeUndefined();
    expect(serializeNoteQa([{ question: "q", answer: "a" }])).toBe('[{"question":"q","answer":"a"}]');
  });

  it.each([
    ["[]", null],
    ["not json", null],
    ['{"question":"q","answer":"a"}', null],
    ['[{"question":"q","answer":3}]', null],
    ['[{"question":"q","answer":"a","interrupted":"yes"}]', null],
    ['[{"question":"q","answer":"a","followUps":[{"question":"f"}]}]', null],
    [
      '[{"question":"q","answer":"a","interrupted":true,"followUps":[{"question":"f","answer":"g"}]}]',
      [{ question: "q", answer: "a", interrupted: true, followUps: [{ question: "f", answer: "g" }] }],
    ],
  ])("parseNoteQa(%s)", (text, expected) => {
    expect(parseNoteQa(text)).toEqual(expected);
  });
});

describe("useAutoSave", () => {
  it("saves once, a second after the last change; the first render is not a change", async () => {
    vi.useFakeTimers();
    const save = vi.fn(async () => {});
    const { result, rerender } = renderHook(({ title }) => useAutoSave(save, [title]), { initialProps: { title: "a" } });
    expect(result.current).toBe("saved");
    rerender({ title: "ab" });
    await act(async () => void (await vi.advanceTimersByTimeAsync(600)));
    rerender({ title: "abc" });
    expect(result.current).toBe("saving");
    await act(async () => void (await vi.advanceTimersByTimeAsync(999)));
    expect(save).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(save).toHaveBeenCalledTimes(1);
    expect(result.current).toBe("saved");
  });

  it("a failure shows as error; leaving with a change pending saves at once", async () => {
    vi.useFakeTimers();
    let fail = true;
    const save = vi.fn(async () => {
      if (fail) throw new Error("disk full");
    });
    const { result, rerender, unmount } = renderHook(({ v }) => useAutoSave(save, [v]), { initialProps: { v: 1 } });
    rerender({ v: 2 });
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(result.current).toBe("error");
    fail = false;
    rerender({ v: 3 });
    unmount();
    expect(save).toHaveBeenCalledTimes(2);
  });
});

describe("exports", () => {
  const note = { id: "n", title: "Sync", content: "<p>Body</p>", noteType: "manual", status: "ready", createdAt: Date.UTC(2026, 0, 5, 12) };

  it.each([
    ["without duration: no duration line", {}, "# Sync\n\n**Date:** 01/05/2026  \n\n---\n\n<p>Body</p>"],
    ["with duration, transcript when no content", { duration: 90, content: "", transcript: "raw" }, "# Sync\n\n**Date:** 01/05/2026  \n**Duration:** 90s\n\n---\n\nraw"],
  ])("Markdown %s", (_name, edits, expected) => {
    expect(noteMarkdown(exportFields(note, edits), "en-US")).toBe(expected);
  });

  it("mailto has no recipient and an encoded subject and body", () => {
    const url = noteMailto(exportFields(note, { duration: 60, title: "A&B" }), "en-US");
    expect(url.startsWith("mailto:?subject=Note%3A%20A%26B&body=")).toBe(true);
    expect(decodeURIComponent(url.split("&body=")[1])).toBe("Title: A&B\nDate: 01/05/2026\nDuration: 60s\n\n<p>Body</p>");
  });

  it("the print page escapes the title and sanitises the body", () => {
    const page = notePrintPage(exportFields(note, { title: "<b>x</b>", content: '<p>ok</p><script>alert(1)</script><img src=x onerror="alert(1)">', duration: 150 }), "en-US");
    expect(page).toContain("<title>&lt;b&gt;x&lt;/b&gt;</title>");
    expect(page).toContain("01/05/2026 · 3 min");
    expect(page).not.toMatch(/script|onerror/);
  });
});

describe("markdown import", () => {
  it.each([
    [{ name: "a.MD", type: "" }, true],
    [{ name: "notes.txt", type: "text/markdown" }, true],
    [{ name: "notes.txt", type: "text/plain" }, false],
    [{ name: "readme.markdown", type: "" }, false],
  ])("%j accepted: %s", (file, ok) => {
    expect(isValidMarkdownFile(file)).toBe(ok);
  });

  it("titles: the name before an upper-case extension; a bare extension gives Untitled Note", () => {
    expect(importTitle("Plan.MD")).toBe("Plan");
    expect(importTitle(".md")).toBe("Untitled Note");
  });

  it("creates sanitised manual notes without tags, and goes on after a failure", async () => {
    let calls = 0;
    const ipc = installFakeIpc((cmd) => {
      if (cmd !== "create_note") return null;
      calls += 1;
      if (calls === 1) throw "database is locked";
      return { id: `n${calls}` };
    });
    const files = [new File(["# A"], "a.md"), new File(["**b** <script>x()</script>"], "b.md")];
    const result = await markdownImporter.importMultipleMarkdownFiles(files);
    expect(result).toMatchObject({ success: false, imported: 1, errors: ["a.md: database is locked"] });
    expect(ipc.callsOf("create_note")[1]).toEqual({
      title: "b",
      content: "<p><strong>b</strong> </p>\n",
      noteType: "manual",
      status: "ready",
    });
  });
});

describe("transcript lines, numbered as citations number them", () => {
  it.each([
    ["USER: hello\r\nREMOTE: hi there\n", [[0, "user", "hello"], [1, "remote", "hi there"]]],
    ["USER: one\n\nREMOTE: three", [[0, "user", "one"], [1, null, ""], [2, "remote", "three"]]],
    ["typed by hand\nUSER:no space\nuser: lower", [[0, null, "typed by hand"], [1, null, "USER:no space"], [2, null, "user: lower"]]],
    ["REMOTE: a: b", [[0, "remote", "a: b"]]],
    ["", []],
  ])("%j", (transcript, expected) => {
    expect(transcriptLines(transcript).map((line) => [line.index, line.speaker, line.text])).toEqual(expected);
  });
});
