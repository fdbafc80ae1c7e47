import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { noteExtensions } from "./extensions";
import { parseSeg } from "./sourceRef";

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

function load(html: string, onCitationClick?: (seg: number) => void): Editor {
  const element = document.createElement("div");
  document.body.appendChild(element);
  editor = new Editor({ element, extensions: noteExtensions({ editable: true, onCitationClick }), content: html });
  return editor;
}

describe("citations", () => {
  it("line 12 loads as a button and is written back unchanged", () => {
    const click = vi.fn();
    const e = load('<p>Budget agreed.<kiru-ref seg="12"></kiru-ref></p>', click);
    expect(e.getHTML()).toBe('<p>Budget agreed.<kiru-ref seg="12"></kiru-ref></p>');
    const button = e.view.dom.querySelector<HTMLButtonElement>("button[data-seg]");
    expect(button?.textContent).toBe("View passage");
    button?.click();
    expect(click).toHaveBeenCalledWith(12);
  });

  it.each(["-1", "1.5", "", "x3"])("seg %j loads as a citation without a line and shows nothing", (seg) => {
    const e = load(`<p>A<kiru-ref seg="${seg}"></kiru-ref></p>`);
    expect(e.getHTML()).toBe("<p>A<kiru-ref></kiru-ref></p>");
    expect(e.view.dom.querySelector("button")).toBeNull();
  });

  it("reads a line with blanks around it", () => {
    expect(parseSeg(" 7 ")).toBe(7);
    expect(parseSeg(null)).toBeNull();
  });
});

describe("note bodies read back the same", () => {
  it.each([
    '<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label><div><p>done</p></div></li></ul>',
    '<p style="text-align: center"><span style="color: #ef4444">red</span> <mark data-color="#fde047" style="background-color: #fde047; color: inherit">lit</mark></p>',
    '<h2>Title</h2><blockquote><p>q</p></blockquote><pre><code>x</code></pre>',
  ])("%s", (html) => {
    const first = load(html).getHTML();
    editor?.destroy();
    expect(load(first).getHTML()).toBe(first);
  });
});
