import { getSchema } from "@tiptap/core";
import { DOMParser as ModelParser, DOMSerializer, type Node as ModelNode, type Schema } from "@tiptap/pm/model";
import { noteExtensions } from "./extensions";
import { sanitizeNoteHtml } from "./sanitizeNoteHtml";
import { citationElement } from "./sourceRef";

// A note body drawn the way the read-only viewer draws it, without building a
// viewer: the HTML is read into the viewer's own document model (so whatever
// the viewer would drop or normalise is dropped here too) and written out
// with the viewer's citation button in place of each citation. A grid of
// cards pays a fraction of a millisecond per card instead of an editor each;
// the result is markup, so the host handles clicks on links and citations
// itself (see `handleStaticBodyClick`).

interface Tools {
  schema: Schema;
  parser: ModelParser;
  serializers: Map<string, DOMSerializer>;
}

let tools: Tools | null = null;

function getTools(): Tools {
  if (tools === null) {
    // The viewer's extensions, built once for the page.
    const schema = getSchema(noteExtensions({ editable: false }));
    tools = { schema, parser: ModelParser.fromSchema(schema), serializers: new Map() };
  }
  return tools;
}

function serializerFor(label: string): DOMSerializer {
  const { schema, serializers } = getTools();
  let serializer = serializers.get(label);
  if (!serializer) {
    const base = DOMSerializer.fromSchema(schema);
    serializer = new DOMSerializer(
      { ...base.nodes, sourceRef: (node: ModelNode) => citationElement((node.attrs.seg as number | null) ?? null, label) },
      base.marks,
    );
    serializers.set(label, serializer);
  }
  return serializer;
}

/** Drawn bodies by label and HTML: a virtual grid draws the same cards again as it scrolls. */
const CACHE_LIMIT = 2000;
const cache = new Map<string, string>();

/**
 * The markup the read-only viewer shows for `html`, citations as their
 * buttons labelled `citationLabel`. Check boxes of task lists are drawn
 * disabled, as the viewer does not let them change. Unreadable input gives
 * the empty text.
 */
export function staticNoteHtml(html: string, citationLabel: string): string {
  const key = `${citationLabel}\u0000${html}`;
  const hit = cache.get(key);
  if (hit !== undefined) {
    // Most recently used last, so the oldest is the one dropped.
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  let out = "";
  try {
    // A template's content is inert: nothing in it loads or runs while it is read.
    const template = document.createElement("template");
    template.innerHTML = sanitizeNoteHtml(html);
    const doc = getTools().parser.parse(template.content);
    const holder = document.createElement("div");
    holder.appendChild(serializerFor(citationLabel).serializeFragment(doc.content, { document }));
    for (const box of holder.querySelectorAll("input")) box.setAttribute("disabled", "");
    out = holder.innerHTML;
  } catch {
    out = "";
  }
  cache.set(key, out);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  return out;
}

/**
 * A click inside a static body: a citation's button does nothing (as in the
 * viewer) and a link goes to the system opener through `openLink`; either way
 * the click goes no further, so the card around it does not open the note.
 * Answers whether the click was the body's own.
 */
export function handleStaticBodyClick(
  event: React.MouseEvent,
  openLink: (event: React.MouseEvent) => boolean,
): boolean {
  const target = event.target as Element | null;
  if (target?.closest?.(".kiru-source-ref-button")) {
    event.preventDefault();
    event.stopPropagation();
    return true;
  }
  return openLink(event);
}
