import type { ListenRequest } from "../../../../lib/api/listenApi";

// The session's requests as the window keeps them: merged by id, a copy
// replacing the kept one unless it is older, so a late event never rolls an
// answer back.

export const REQUEST_LIMIT = 200;

/** `list` with each incoming copy merged in, new ones appended in arrival order. */
export function mergeRequests(list: readonly ListenRequest[], incoming: readonly ListenRequest[]): ListenRequest[] {
  if (incoming.length === 0) return list as ListenRequest[];
  const out = [...list];
  const index = new Map(out.map((r, i) => [r.id, i]));
  for (const request of incoming) {
    if (!request || typeof request.id !== "string") continue;
    const at = index.get(request.id);
    if (at === undefined) {
      index.set(request.id, out.length);
      out.push(request);
    } else if ((request.version ?? 0) >= (out[at].version ?? 0)) {
      out[at] = request;
    }
  }
  return out;
}

/** The generating request, else the one whose answer started last. */
export function liveRequest(list: readonly ListenRequest[]): ListenRequest | null {
  const generating = list.find((r) => r.status === "generating");
  if (generating) return generating;
  let best: ListenRequest | null = null;
  for (const r of list) {
    if (!r.generationId) continue;
    if (best === null || r.generationOrder > best.generationOrder) best = r;
  }
  return best;
}

export function shownRequest(list: readonly ListenRequest[], following: boolean, selectedId: string | null): ListenRequest | null {
  if (following) return liveRequest(list);
  return list.find((r) => r.id === selectedId) ?? null;
}

export type PromotableStatus = "available" | "queued" | "incomplete";

export function canPromote(status: string): status is PromotableStatus {
  return status === "available" || status === "queued" || status === "incomplete";
}
