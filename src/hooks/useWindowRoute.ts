// Every window loads the same page; the URL hash says which view it shows.
// The route is read once per call and nobody listens for hash changes: a
// window keeps the view its page was loaded with.

export interface WindowRoute {
  isMainWindow: boolean;
  isContextWindow: boolean;
  isInputWindow: boolean;
  isListenWindow: boolean;
  isHelpWindow: boolean;
  isPanelWindow: boolean;
  isSuggestionsWindow: boolean;
  isNotesWindow: boolean;
  isHubBrightnessWindow: boolean;
  isAuthWindow: boolean;
  isPermissionsWindow: boolean;
  isUpdateWindow: boolean;
  isDetachedNoteWindow: boolean;
  isNotchWindow: boolean;
  /** "#/" followed by the route. */
  windowLocation: string;
  /** The hash without its "#", query included. */
  route: string;
}

export type WindowFlag = Exclude<keyof WindowRoute, "windowLocation" | "route" | "isMainWindow" | "isDetachedNoteWindow">;

/** Routes matched exactly (with or without a leading "/"). */
export const EXACT_ROUTES: Readonly<Record<WindowFlag, string>> = {
  isContextWindow: "context",
  isInputWindow: "input",
  isListenWindow: "listen",
  isHelpWindow: "help",
  isPanelWindow: "panel",
  isSuggestionsWindow: "suggestions",
  isNotesWindow: "notes",
  isHubBrightnessWindow: "hubbrightness",
  isAuthWindow: "auth",
  isPermissionsWindow: "permissions",
  isUpdateWindow: "update",
  isNotchWindow: "notch",
};

/** Matched by prefix: the route carries the note id in its query. */
export const DETACHED_NOTE_ROUTE = "detached-note";

export function parseWindowRoute(hash: string): WindowRoute {
  const route = hash.startsWith("#") ? hash.slice(1) : hash;
  const path = route.startsWith("/") ? route.slice(1) : route;
  const flags = Object.fromEntries(
    Object.entries(EXACT_ROUTES).map(([flag, name]) => [flag, path === name]),
  ) as Record<WindowFlag, boolean>;
  return {
    isMainWindow: route === "" || route === "/",
    ...flags,
    isDetachedNoteWindow: path.startsWith(DETACHED_NOTE_ROUTE),
    windowLocation: `#/${path}`,
    route,
  };
}

/** The note id of a detached-note route: `noteId` in the query after the first "?". */
export function detachedNoteId(route: string): string {
  const query = route.indexOf("?");
  if (query < 0) return "";
  return new URLSearchParams(route.slice(query + 1)).get("noteId") ?? "";
}

export function useWindowRoute(): WindowRoute {
  return parseWindowRoute(window.location.hash);
}
