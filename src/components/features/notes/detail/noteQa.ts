// A note's questions and answers: built from a listening session's detected
// questions, stored as JSON text in the note's `qa`, read back for its tab.

export interface NoteQaItem {
  question: string;
  answer: string;
  interrupted?: boolean;
  followUps?: NoteQaItem[];
}

/** The fields of a listening session's request that the record uses. */
export interface ListenRequestLike {
  id: string;
  parentId?: string | null;
  status: string;
  question?: string | null;
  answer?: string | null;
  generationOrder: number;
}

function eligible(request: ListenRequestLike): boolean {
  return (
    (request.status === "answered" || request.status === "incomplete") &&
    (request.question ?? "").trim() !== "" &&
    (request.answer ?? "").trim() !== ""
  );
}

function item(request: ListenRequestLike): NoteQaItem {
  const out: NoteQaItem = { question: (request.question ?? "").trim(), answer: (request.answer ?? "").trim() };
  if (request.status === "incomplete") out.interrupted = true;
  return out;
}

const byOrder = (a: ListenRequestLike, b: ListenRequestLike) => a.generationOrder - b.generationOrder;

/** Answered roots in generation order, each with its answered follow-ups. */
export function buildNoteQa(requests: readonly ListenRequestLike[]): NoteQaItem[] {
  const byId = new Map(requests.map((r) => [r.id, r]));
  const isRoot = (r: ListenRequestLike) => !r.parentId || !byId.has(r.parentId);
  const rootOf = (r: ListenRequestLike): string | null => {
    const seen = new Set<string>([r.id]);
    let current = r;
    while (current.parentId && byId.has(current.parentId)) {
      if (seen.has(current.parentId)) return null;
      seen.add(current.parentId);
      current = byId.get(current.parentId)!;
    }
    return current.id === r.id ? null : current.id;
  };
  const groups = new Map<string, ListenRequestLike[]>();
  for (const r of requests) {
    if (!eligible(r) || isRoot(r)) continue;
    const root = rootOf(r);
    if (root === null) continue;
    groups.set(root, [...(groups.get(root) ?? []), r]);
  }
  return requests
    .filter((r) => eligible(r) && isRoot(r))
    .sort(byOrder)
    .map((root) => {
      const entry = item(root);
      const followUps = (groups.get(root.id) ?? []).sort(byOrder).map(item);
      if (followUps.length > 0) entry.followUps = followUps;
      return entry;
    });
}

/** The JSON text of a non-empty list; nothing for an empty one (the key is then left out). */
export function serializeNoteQa(items: readonly NoteQaItem[]): string | undefined {
  return items.length > 0 ? JSON.stringify(items) : undefined;
}

function validItem(value: unknown): boolean {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  if (typeof v.question !== "string" || typeof v.answer !== "string") return false;
  if (v.interrupted !== undefined && typeof v.interrupted !== "boolean") return false;
  if (v.followUps !== undefined) {
    if (!Array.isArray(v.followUps) || !v.followUps.every(validItem)) return false;
  }
  return true;
}

/** The list, or null when the text is not a valid, non-empty list. */
export function parseNoteQa(text: string | null | undefined): NoteQaItem[] | null {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  return value.every(validItem) ? (value as NoteQaItem[]) : null;
}
