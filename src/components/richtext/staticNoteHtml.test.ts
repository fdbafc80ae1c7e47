import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { noteExtensions } from "./extensions";
import { staticNoteHtml } from "./staticNoteHtml";

let viewer: Editor | null = null;
afterEach(() => {
  viewer?.destroy();
  viewer = null;
});

/** The read-only viewer's own reading of `html`, its citation buttons included. */
function viewerDom(html: string, label: string): HTMLElement {
  const element = document.createElement("div");
  viewer = new Editor({ element, extensions: noteExtensions({ editable: false, citationLabel: label }), content: html, editable: false });
  return viewer.view.dom as HTMLElement;
}

function drawn(html: string, label = "View passage"): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = staticNoteHtml(html, label);
  return holder;
}

describe("a note body drawn as the viewer draws it", () => {
  it.each([
    ["formatted text and a link", '<h2>Plan</h2><p><strong>Ship</strong> <em>it</em> <a href="https://example.com">now</a></p>'],
    ["lists and a task list", "<ul><li><p>one</p></li></ul><ol><li><p>two</p></li></ol><ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\"><p>done</p></li></ul>"],
    ["a quote, code and a highlight", '<blockquote><p>q</p></blockquote><pre><code>x = 1</code></pre><p><mark data-color="#fde047">hi</mark></p>'],
    ["elements the viewer does not know", "<p>kept</p><section><p>inner</p></section><font>plain</font>"],
    ["a preview cut inside a tag", "<p>Decisions: <strong>budget</st"],
  ])("%s: the same elements and text as the viewer", (_name, html) => {
    const own = drawn(html);
    const theirs = viewerDom(html, "View passage");
    const shape = (root: Element) => [...root.querySelectorAll("*")].filter((el) => el.tagName !== "BR").map((el) => el.tagName);
    expect(shape(own)).toEqual(shape(theirs));
    // The viewer's task boxes carry a hidden label for screen readers inside their <label>.
    const text = (root: Element) => {
      const copy = root.cloneNode(true) as Element;
      copy.querySelectorAll("label").forEach((label) => label.remove());
      return copy.textContent;
    };
    expect(text(own)).toBe(text(theirs));
  });

  it("a citation of a line is the viewer's button with its label; one without a line shows nothing", () => {
    const own = drawn('<p>Agreed.<kiru-ref seg="4"></kiru-ref> Later.<kiru-ref seg="-1"></kiru-ref></p>', "Voir le passage");
    const buttons = own.querySelectorAll<HTMLButtonElement>("button.kiru-source-ref-button");
    expect([...buttons].map((b) => [b.textContent, b.dataset.seg])).toEqual([["Voir le passage", "4"]]);
    expect(own.querySelectorAll(".kiru-source-ref")).toHaveLength(2);
    const theirs = viewerDom('<p>Agreed.<kiru-ref seg="4"></kiru-ref> Later.<kiru-ref seg="-1"></kiru-ref></p>', "Voir le passage");
    expect(theirs.querySelector(".kiru-source-ref")?.outerHTML).toBe(own.querySelector(".kiru-source-ref")?.outerHTML);
  });

  it("nothing that runs or loads survives, and task boxes cannot be ticked", () => {
    const own = drawn(
      '<p onclick="alert(1)">a<img src="x" onerror="alert(2)"><a href="javascript:alert(3)">b</a><script>alert(4)</script></p>' +
        '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>todo</p></li></ul>',
    );
    expect(own.innerHTML).not.toMatch(/onclick|onerror|javascript:|<script/i);
    const boxes = own.querySelectorAll("input");
    expect(boxes).toHaveLength(1);
    expect((boxes[0] as HTMLInputElement).disabled).toBe(true);
  });
});
