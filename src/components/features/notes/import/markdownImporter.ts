import type { Note } from "../../../../lib/api/notesApi";
import { notesService } from "../../../../lib/api/notesService";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";

// Markdown files become manual notes: the file name is the title, the text
// converted to HTML (and cut down to what the editor writes) is the body.
// The converter and the sanitiser load with the first import: the notes
// window's first screen, which holds the import dialog, needs neither.
const loadConverter = () =>
  Promise.all([import("marked"), import("../../../richtext/sanitizeNoteHtml")]).then(([{ marked }, { sanitizeNoteHtml }]) => ({
    marked,
    sanitizeNoteHtml,
  }));

export interface ImportResult {
  success: boolean;
  imported: number;
  errors: string[];
  notes: Note[];
}

export const UNTITLED_IMPORT = "Untitled Note";

export function isValidMarkdownFile(file: { name: string; type: string }): boolean {
  const dot = file.name.lastIndexOf(".");
  const extension = dot < 0 ? "" : file.name.slice(dot + 1).toLowerCase();
  return extension === "md" || file.type === "text/markdown";
}

export function importTitle(fileName: string): string {
  return fileName.replace(/\.md$/i, "").trim() || UNTITLED_IMPORT;
}

export function readFileAsText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("Failed to read file"));
    reader.onerror = () => reject(new Error("File reading error"));
    reader.readAsText(file, "utf-8");
  });
}

function failure(error: unknown): ImportResult {
  return { success: false, imported: 0, errors: [errorText(error) || "Unknown error"], notes: [] };
}

export async function importMarkdownContent(text: string, fileName: string): Promise<ImportResult> {
  try {
    const { marked, sanitizeNoteHtml } = await loadConverter();
    const html = sanitizeNoteHtml(await marked.parse(text, { async: true, gfm: true }));
    const note = await notesService.createManualNote(importTitle(fileName), html);
    return { success: true, imported: 1, errors: [], notes: [note] };
  } catch (error) {
    return failure(error);
  }
}

export async function importMarkdownFile(file: File): Promise<ImportResult> {
  let text: string;
  try {
    text = await readFileAsText(file);
  } catch (error) {
    return failure(error);
  }
  return await importMarkdownContent(text, file.name);
}

/** One file after the other; a failed file does not stop the others. */
export async function importMultipleMarkdownFiles(files: readonly File[]): Promise<ImportResult> {
  const total: ImportResult = { success: true, imported: 0, errors: [], notes: [] };
  for (const file of files) {
    const result = await importMarkdownFile(file);
    total.imported += result.imported;
    total.errors.push(...result.errors.map((e) => `${file.name}: ${e}`));
    total.notes.push(...result.notes);
    if (!result.success) total.success = false;
  }
  if (total.errors.length > 0) logger.warn("Markdown import errors", { errors: total.errors });
  return total;
}

export const markdownImporter = {
  importMultipleMarkdownFiles,
  importMarkdownFile,
  importMarkdownContent,
  readFileAsText,
  isValidMarkdownFile,
};
