import type { Editor } from "@tiptap/core";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../contexts/ToastContext";
import { loadEnglishTexts } from "../../i18n/testing";
import { CHANGE_COALESCE_MS, LARGE_DOCUMENT_SIZE, RichTextEditor } from "./RichTextEditor";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(value: string) {
  const onChange = vi.fn();
  const view = render(
    <ToastProvider>
      <RichTextEditor value={value} onChange={onChange} />
    </ToastProvider>,
  );
  const editor = (document.querySelector(".ProseMirror") as HTMLElement & { editor: Editor }).editor;
  const type = (text: string) => act(() => void editor.commands.insertContentAt(1, text));
  return { onChange, editor, type, unmount: view.unmount };
}

describe("RichTextEditor change callback", () => {
  it("hands out every edit of a small body at once", () => {
    const { onChange, type } = mount("<p>short</p>");
    type("a");
    type("b");
    expect(onChange.mock.calls.map(([html]) => html)).toEqual(["<p>ashort</p>", "<p>bashort</p>"]);
  });

  it("hands out a burst of edits of a large body once it pauses, and what is left when it goes", async () => {
    vi.useFakeTimers();
    const body = `<p>${"x".repeat(LARGE_DOCUMENT_SIZE)}</p>`;
    const { onChange, type, unmount } = mount(body);
    type("a");
    type("b");
    expect(onChange).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(CHANGE_COALESCE_MS)));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0].startsWith("<p>bax")).toBe(true);

    type("c");
    unmount();
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(onChange.mock.calls[1][0].startsWith("<p>cbax")).toBe(true);
  });
});
