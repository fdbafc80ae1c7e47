import type { Note } from "../../../../lib/api/notesApi";
import { sanitizeNoteHtml } from "../../../richtext/sanitizeNoteHtml";

// The texts the export menu hands out: Markdown for the clipboard, a mailto
// address for the mail program, and the page printed to PDF.

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export interface ExportFields {
  title: string;
  content: string;
  transcript?: string | null;
  createdAt: number;
  /** Seconds; 0 or none: not shown. */
  duration?: number | null;
}

export function exportFields(note: Note, edits: Partial<ExportFields> = {}): ExportFields {
  return {
    title: note.title,
    content: note.content,
    transcript: note.transcript,
    createdAt: note.createdAt,
    duration: note.duration,
    ...edits,
  };
}

/** Year, month and day in the user's locale (numeric year, two-digit month and day). */
export function localeDate(ms: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" }).format(new Date(ms));
}

function body(fields: ExportFields): string {
  return fields.content !== "" ? fields.content : (fields.transcript ?? "");
}

export function noteMarkdown(fields: ExportFields, locale?: string): string {
  const lines = [`# ${fields.title}`, "", `**Date:** ${localeDate(fields.createdAt, locale)}  `];
  if (fields.duration) lines.push(`**Duration:** ${fields.duration}s`);
  lines.push("", "---", "", body(fields));
  return lines.join("\n");
}

export function noteMailto(fields: ExportFields, locale?: string): string {
  const lines = [`Title: ${fields.title}`, `Date: ${localeDate(fields.createdAt, locale)}`];
  if (fields.duration) lines.push(`Duration: ${fields.duration}s`);
  lines.push("", body(fields));
  const subject = encodeURIComponent(`Note: ${fields.title}`);
  return `mailto:?subject=${subject}&body=${encodeURIComponent(lines.join("\n"))}`;
}

/** The page printed for "Export as PDF"; the note's body passes the sanitiser. */
export function notePrintPage(fields: ExportFields, locale?: string): string {
  const title = escapeHtml(fields.title);
  let meta = escapeHtml(localeDate(fields.createdAt, locale));
  if (fields.duration) meta += ` · ${Math.round(fields.duration / 60)} min`;
  const main =
    fields.content !== ""
      ? sanitizeNoteHtml(fields.content)
      : `<p style="white-space: pre-wrap">${escapeHtml(fields.transcript ?? "")}</p>`;
  return [
    "<!DOCTYPE html>",
    '<html><head><meta charset="utf-8">',
    `<title>${title}</title>`,
    "<style>body{font-family:sans-serif;margin:2rem;color:#111}h1{font-size:1.6rem}.meta{color:#555;margin-bottom:1.5rem}kiru-ref{display:none}</style>",
    "</head><body>",
    `<h1>${title}</h1>`,
    `<div class="meta">${meta}</div>`,
    main,
    "</body></html>",
  ].join("");
}

export const PRINT_DELAY_MS = 150;
export const PRINT_FRAME_LIFETIME_MS = 60_000;

/**
 * Prints the page from a hidden frame. The frame runs no script (sandbox
 * without allow-scripts), so nothing in a note can reach this page; WebKit
 * hands its print to the system's print dialog.
 */
export function printInHiddenFrame(html: string): void {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = "position:fixed;width:0;height:0;border:0;left:-10000px;top:0;";
  frame.srcdoc = html;
  document.body.appendChild(frame);
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    frame.remove();
  };
  const lifetime = setTimeout(remove, PRINT_FRAME_LIFETIME_MS);
  frame.addEventListener("load", () => {
    setTimeout(() => {
      const view = frame.contentWindow;
      if (!view) {
        clearTimeout(lifetime);
        remove();
        return;
      }
      view.addEventListener("afterprint", () => {
        clearTimeout(lifetime);
        remove();
      });
      view.focus();
      view.print();
    }, PRINT_DELAY_MS);
  });
}
