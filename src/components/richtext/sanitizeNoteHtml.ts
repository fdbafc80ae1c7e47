import DOMPurify from "dompurify";

// Note bodies come from the AI, from imported files and from other windows;
// before any of them is stored, previewed or printed it is cut down to what
// the note editor itself writes. A private purifier keeps these hooks away
// from the other users of the library on the page.

const purifier = DOMPurify(window);

const TAGS = [
  "p", "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6",
  "strong", "b", "em", "i", "s", "strike", "del", "u", "code", "pre", "blockquote", "mark", "span",
  "ul", "ol", "li", "label", "input", "div",
  "a", "img",
  "table", "colgroup", "col", "thead", "tbody", "tr", "th", "td",
  "kiru-ref",
];

const ATTRIBUTES = [
  "href", "target", "rel", "src", "alt", "title", "width", "height", "style",
  "data-type", "data-checked", "data-color", "type", "checked", "start",
  "colspan", "rowspan", "colwidth", "seg",
];

/** The style properties the editor writes: colours, highlights, alignment and sizes. */
const STYLE_PROPERTIES = new Set(["color", "background-color", "text-align", "width", "min-width", "height"]);
const SAFE_STYLE_VALUE = /^[#(),.%\w\s-]+$/;

const LINK_SCHEMES = /^(https?:|mailto:)/i;
const IMAGE_SOURCE = /^(data:image\/(png|jpe?g|gif|webp|bmp|avif);base64,|https?:)/i;

function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTIES.has(property) || !SAFE_STYLE_VALUE.test(value)) continue;
    if (/url|expression|var\(/i.test(value)) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join("; ");
}

purifier.addHook("uponSanitizeAttribute", (node, data) => {
  const element = node;
  const tag = element.tagName.toLowerCase();
  const value = data.attrValue.trim();
  switch (data.attrName) {
    case "style": {
      const style = cleanStyle(value);
      if (style === "") data.keepAttr = false;
      else data.attrValue = style;
      break;
    }
    case "href":
      if (tag !== "a" || !LINK_SCHEMES.test(value)) data.keepAttr = false;
      break;
    case "src":
      if (tag !== "img" || !IMAGE_SOURCE.test(value)) data.keepAttr = false;
      break;
    case "type":
      if (tag !== "input" || value.toLowerCase() !== "checkbox") data.keepAttr = false;
      break;
    case "seg":
      if (tag !== "kiru-ref") data.keepAttr = false;
      break;
    default:
      break;
  }
});

purifier.addHook("afterSanitizeAttributes", (node) => {
  const element = node;
  const tag = element.tagName?.toLowerCase();
  if (tag === "a" && element.hasAttribute("href")) {
    element.setAttribute("rel", "noopener noreferrer");
    element.setAttribute("target", "_blank");
  }
  // Only the task list's check box is an input the editor writes.
  if (tag === "input" && element.getAttribute("type") !== "checkbox") element.remove();
  if (tag === "img" && !element.hasAttribute("src")) element.remove();
});

// Addresses (href, src) are judged per element by the hook above.
/** The HTML with only the note editor's elements, attributes, styles and addresses left. */
export function sanitizeNoteHtml(html: string): string {
  return purifier.sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    KEEP_CONTENT: true,
  });
}
