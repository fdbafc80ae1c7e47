import { Node, mergeAttributes } from "@tiptap/core";

// The citation a session record puts after a sentence: <kiru-ref seg="N">
// names line N (from 0) of the note's transcript. It is one inline atom; the
// view shows a small button that reports the line, and writes the element
// back in exactly its stored form.

export interface SourceRefOptions {
  /** The button's text. */
  label: string;
  /** Called with the cited line; absent: the button does nothing. */
  onCitationClick: ((seg: number) => void) | null;
}

/** A whole number of 0 or more, surrounding blanks ignored; else none. */
export function parseSeg(value: string | null): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (!/^\d+$/.test(text)) return null;
  const seg = Number(text);
  return Number.isSafeInteger(seg) ? seg : null;
}

export const SourceRef = Node.create<SourceRefOptions>({
  name: "sourceRef",
  group: "inline",
  inline: true,
  atom: true,
  selectable: false,

  addOptions() {
    return { label: "View passage", onCitationClick: null };
  },

  addAttributes() {
    return {
      seg: {
        default: null,
        parseHTML: (element: HTMLElement) => parseSeg(element.getAttribute("seg")),
        renderHTML: (attributes: { seg: number | null }) =>
          attributes.seg === null || attributes.seg === undefined ? {} : { seg: String(attributes.seg) },
      },
    };
  },

  parseHTML() {
    return [{ tag: "kiru-ref" }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["kiru-ref", mergeAttributes(HTMLAttributes)];
  },

  addNodeView() {
    return ({ node }) => {
      const seg = node.attrs.seg as number | null;
      const dom = citationElement(seg, this.options.label);
      const button = dom.querySelector("button");
      if (button) {
        // The cursor stays where it was: the press never reaches the editor.
        button.addEventListener("mousedown", (event) => event.preventDefault());
        button.addEventListener("click", (event) => {
          event.preventDefault();
          event.stopPropagation();
          if (seg !== null) this.options.onCitationClick?.(seg);
        });
      }
      return { dom, ignoreMutation: () => true, stopEvent: () => true };
    };
  },
});

/**
 * What a citation looks like wherever a note body is drawn (the editor, the
 * viewer, the cards' static bodies): a span that holds, for a cited line, a
 * small button with `label` as its text; nothing for a citation without one.
 */
export function citationElement(seg: number | null, label: string, doc: Document = document): HTMLElement {
  const dom = doc.createElement("span");
  dom.className = "kiru-source-ref";
  dom.contentEditable = "false";
  if (seg !== null) {
    const button = doc.createElement("button");
    button.type = "button";
    button.className = "kiru-source-ref-button";
    button.textContent = label;
    button.dataset.seg = String(seg);
    dom.appendChild(button);
  }
  return dom;
}
