// The live transcript: one entry per speech item and content index, grown by
// deltas and settled by its final text, kept in speaking order.

import type { TranscriptPayload } from "../../../../lib/api/listenApi";

export type TranscriptSource = "user" | "remote";

/** A "realtime:transcript-delta" or "-completed" payload, as the core emits it. */
export type TranscriptEvent = TranscriptPayload;

export interface TranscriptEntry {
  id: string;
  text: string;
  source: TranscriptSource;
  timestamp: number;
  order: number;
  isFinal: boolean;
}

export const SYSTEM_AUDIO_JOIN_MS = 3500;

export function entryKey(event: Pick<TranscriptEvent, "itemId" | "contentIndex">): string {
  return `${event.itemId}:${event.contentIndex}`;
}

const byOrder = (a: TranscriptEntry, b: TranscriptEntry) => a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/**
 * `list` with the event applied. The same list comes back when nothing
 * changed (a late piece for an item already final), so views can skip work.
 */
export function applyTranscriptEvent(list: readonly TranscriptEntry[], event: TranscriptEvent, source: TranscriptSource): TranscriptEntry[] {
  const id = entryKey(event);
  // Pieces come for the newest lines: look from the end.
  let at = list.length - 1;
  while (at >= 0 && list[at].id !== id) at -= 1;
  const text = typeof event.text === "string" ? event.text : "";
  const order = Number.isFinite(event.order) ? event.order : 0;
  const timestamp = Number.isFinite(event.timestamp) ? event.timestamp : Date.now();
  if (at >= 0) {
    const kept = list[at];
    if (kept.isFinal) return list as TranscriptEntry[];
    const next = [...list];
    next[at] = { ...kept, text: event.isFinal ? text : kept.text + text, timestamp, order, isFinal: event.isFinal === true };
    if (order !== kept.order) next.sort(byOrder);
    return next;
  }
  const entry: TranscriptEntry = { id, text, source, timestamp, order, isFinal: event.isFinal === true };
  const next = [...list, entry];
  const last = list[list.length - 1];
  if (last !== undefined && byOrder(last, entry) > 0) next.sort(byOrder);
  return next;
}

export interface DisplayedEntry {
  id: string;
  text: string;
  source: TranscriptSource;
  timestamp: number;
  isFinal: boolean;
}

/** The displayed paragraphs of one list, with where each began, so a longer list can fold on from there. */
export interface DisplayedTranscript {
  list: readonly TranscriptEntry[];
  systemAudio: boolean;
  paragraphs: DisplayedEntry[];
  /** Per paragraph, the index in `list` of its first entry. */
  starts: number[];
}

function foldFrom(list: readonly TranscriptEntry[], systemAudio: boolean, from: number, out: DisplayedEntry[], starts: number[]): void {
  for (let index = from; index < list.length; index += 1) {
    const entry = list[index];
    if (entry.text.trim() === "") continue;
    const previous = out[out.length - 1];
    if (
      previous !== undefined &&
      entry.isFinal &&
      previous.isFinal &&
      previous.source === entry.source &&
      (!systemAudio || entry.timestamp - previous.timestamp <= SYSTEM_AUDIO_JOIN_MS)
    ) {
      out[out.length - 1] = {
        ...previous,
        text: `${previous.text.trim()} ${entry.text.trim()}`,
        timestamp: Math.max(previous.timestamp, entry.timestamp),
      };
      continue;
    }
    out.push({ id: entry.id, text: entry.text, source: entry.source, timestamp: entry.timestamp, isFinal: entry.isFinal });
    starts.push(index);
  }
}

/** The paragraphs shown: blank entries skipped, consecutive final pieces of one side joined. */
export function displayedTranscript(list: readonly TranscriptEntry[], systemAudio: boolean): DisplayedEntry[] {
  const out: DisplayedEntry[] = [];
  foldFrom(list, systemAudio, 0, out, []);
  return out;
}

/**
 * The paragraphs of `list`, as `displayedTranscript` gives them, folded on
 * from `previous`: an event changes or adds entries near the end (the list
 * keeps the other entries' objects), so the paragraphs before the first
 * changed entry are kept as they were, objects included, and only the rest is
 * folded again. A long session then costs per event what its last lines cost.
 */
export function displayedTranscriptAfter(list: readonly TranscriptEntry[], systemAudio: boolean, previous: DisplayedTranscript | null): DisplayedTranscript {
  if (previous !== null && previous.list === list && previous.systemAudio === systemAudio) return previous;
  let keep = 0;
  let from = 0;
  if (previous !== null && previous.systemAudio === systemAudio) {
    const common = Math.min(list.length, previous.list.length);
    let changed = 0;
    while (changed < common && list[changed] === previous.list[changed]) changed += 1;
    // The paragraph holding (or last before) the first changed entry is folded again, with all after it.
    let paragraph = previous.starts.length - 1;
    while (paragraph >= 0 && previous.starts[paragraph] > changed) paragraph -= 1;
    if (paragraph >= 0) {
      keep = paragraph;
      from = previous.starts[paragraph];
    }
  }
  const paragraphs = previous === null ? [] : previous.paragraphs.slice(0, keep);
  const starts = previous === null ? [] : previous.starts.slice(0, keep);
  foldFrom(list, systemAudio, from, paragraphs, starts);
  return { list, systemAudio, paragraphs, starts };
}

/** The text handed to the automatic note: one "USER: …" or "REMOTE: …" line per entry. */
export function noteTranscriptText(list: readonly TranscriptEntry[]): string {
  return list
    .filter((e) => e.text.trim() !== "")
    .map((e) => `${e.source === "user" ? "USER" : "REMOTE"}: ${e.text}`)
    .join("\n");
}

export const FONT_SIZES = [13, 15, 17, 19] as const;
export const FONT_SIZE_KEY = "kiru.listen.transcriptFontSize";

export function readFontSize(stored: string | null): number {
  const n = Number(stored);
  return (FONT_SIZES as readonly number[]).includes(n) ? n : 15;
}

/** "hh:mm:ss" in local time. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Minutes and seconds, minutes never wrapped into hours: 3665 s reads "61:05". */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}
