import { useCallback, useEffect, useRef, useState } from "react";
import { listenApi } from "../lib/api/listenApi";
import { hudDragApi } from "../lib/api/notchApi";
import { windowApi } from "../lib/api/windowApi";
import { listenEvent, type UnlistenFn } from "../lib/ipc";
import { logger } from "../lib/logger";

// The bar's hooks: the windows it opens and closes, its own drag, what the
// native side reports about the windows and the dock zones, and whether a
// listening session runs.

export interface HudWindowFlags {
  listen: boolean;
  input: boolean;
  context: boolean;
  vision: boolean;
  panel: boolean;
  notes: boolean;
}

const CLOSED: HudWindowFlags = { listen: false, input: false, context: false, vision: false, panel: false, notes: false };

export const HUD_TOGGLE_DEBOUNCE_MS = 300;

export type HudActiveIcon = "notes" | "panel" | "input" | "vision" | "listen" | "none";

export function activeIconOf(flags: HudWindowFlags): HudActiveIcon {
  if (flags.notes) return "notes";
  if (flags.panel) return "panel";
  if (flags.input) return "input";
  if (flags.context || flags.vision) return "vision";
  if (flags.listen) return "listen";
  return "none";
}

/** Subscribes while mounted; a registration that resolves after unmount is released at once. */
function useSubscription(subscribe: () => Promise<UnlistenFn>): void {
  const latest = useRef(subscribe);
  latest.current = subscribe;
  useEffect(() => {
    let live = true;
    let off: UnlistenFn | null = null;
    // Through a promise: a missing bridge throws at once, and an effect must not.
    Promise.resolve()
      .then(() => latest.current())
      .then((unlisten) => {
        if (live) off = unlisten;
        else unlisten();
      })
      .catch(() => {});
    return () => {
      live = false;
      off?.();
    };
  }, []);
}

export type HudWindowToggles = ReturnType<typeof useHudWindowToggles>;

export function useHudWindowToggles() {
  const [windowStates, setWindowStates] = useState<HudWindowFlags>(CLOSED);
  const flags = useRef(windowStates);
  flags.current = windowStates;
  const panelArmed = useRef(false);
  const notesArmed = useRef(false);

  const set = useCallback((change: Partial<HudWindowFlags>) => {
    flags.current = { ...flags.current, ...change };
    setWindowStates(flags.current);
  }, []);

  /** Flips `flag` at once, runs the command, flips it back when the command fails. */
  const toggle = useCallback(
    async (flag: "listen" | "input", open: () => Promise<void>, close: () => Promise<void>, name: string) => {
      const opening = !flags.current[flag];
      set(opening ? { [flag]: true, notes: false, panel: false } : { [flag]: false });
      try {
        await (opening ? open() : close());
      } catch (error) {
        logger.error(`❌ ${name} failed:`, {}, error);
        set({ [flag]: !opening });
      }
    },
    [set],
  );

  const debounced = useCallback(
    async (flag: "panel" | "notes", armed: { current: boolean }, open: () => Promise<void>, close: () => Promise<void>, name: string) => {
      if (armed.current) return;
      armed.current = true;
      setTimeout(() => {
        armed.current = false;
      }, HUD_TOGGLE_DEBOUNCE_MS);
      const wasOpen = flags.current[flag];
      const other = flag === "panel" ? "notes" : "panel";
      set(wasOpen ? { [flag]: false } : { [flag]: true, [other]: false });
      try {
        await (wasOpen ? close() : open());
      } catch (error) {
        logger.error(`❌ ${name} failed:`, {}, error);
        set({ [flag]: wasOpen });
      }
    },
    [set],
  );

  const closeLater = (flag: keyof HudWindowFlags, close: () => Promise<void>) => () => {
    set({ [flag]: false });
    close().catch(() => {});
  };

  return {
    windowStates,
    activeIcon: activeIconOf(windowStates),
    setWindowStates: set,
    handleListenClick: () => toggle("listen", windowApi.openListenWindow, windowApi.requestListenWindowClose, "handleListenClick"),
    handleVisionClick: () => toggle("input", windowApi.openContextWindow, windowApi.closeContextWindow, "handleVisionClick"),
    handleInputClick: () => toggle("input", windowApi.openInputWindow, windowApi.closeInputWindow, "handleInputClick"),
    handlePanelClick: () => debounced("panel", panelArmed, windowApi.openPanelWindow, windowApi.closePanelWindow, "handlePanelClick"),
    handleNotesClick: () => debounced("notes", notesArmed, windowApi.openNotesWindow, windowApi.closeNotesWindow, "handleNotesClick"),
    handleContextClose: closeLater("context", windowApi.closeContextWindow),
    handleInputClose: closeLater("input", windowApi.closeInputWindow),
    handlePanelClose: closeLater("panel", windowApi.closePanelWindow),
    handleNotesClose: closeLater("notes", windowApi.closeNotesWindow),
    handleListenWindowClose: () => {
      windowApi.requestListenWindowClose().catch(() => {});
    },
    handleQuit: () => {
      windowApi.quit().catch(() => {});
    },
  };
}

export function useWindowVisibilityFlags(): HudWindowFlags {
  const [flags, setFlags] = useState<HudWindowFlags>(CLOSED);
  useSubscription(() =>
    windowApi.onWindowVisibilityChanged((change) => {
      if (!change || !(change.window in CLOSED)) return;
      setFlags((f) => ({ ...f, [change.window]: change.visible === true }));
    }),
  );
  return flags;
}

export interface DockZones {
  left: boolean;
  middle: boolean;
  right: boolean;
}

const NO_ZONE: DockZones = { left: false, middle: false, right: false };

export function useDockZoneHighlight(): DockZones {
  const [zones, setZones] = useState<DockZones>(NO_ZONE);
  useSubscription(() =>
    listenEvent<{ windowType?: string; inZone?: boolean; dragEnded?: boolean }>("dock-zone-changed", (event) => {
      const p = event.payload ?? {};
      if (p.dragEnded) return setZones(NO_ZONE);
      const docking = p.windowType === "context" || p.windowType === "input" || p.windowType === "listen";
      setZones((z) => (docking ? { ...z, middle: p.inZone === true } : { ...z, right: p.inZone === true }));
    }),
  );
  return zones;
}

export function useListenConnected(): boolean {
  const [connected, setConnected] = useState(false);
  useSubscription(() => listenApi.onConnected(() => setConnected(true)));
  useSubscription(() => listenApi.onDisconnected(() => setConnected(false)));
  return connected;
}

const ratio = () => (typeof window.devicePixelRatio === "number" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

/** The mouse-down handler of the bar's drag areas; moves go out once per animation frame. */
export function useHudDrag() {
  const state = useRef({ dragging: false, frame: null as number | null, x: 0, y: 0 });
  useEffect(() => {
    const s = state.current;
    const send = () => {
      s.frame = null;
      const r = ratio();
      hudDragApi.dragMove(s.x * r, s.y * r).catch((error: unknown) => logger.error("❌ Failed to move HUD:", {}, error));
    };
    const move = (e: MouseEvent) => {
      if (!s.dragging) return;
      s.x = e.screenX;
      s.y = e.screenY;
      if (s.frame === null) s.frame = requestAnimationFrame(send);
    };
    const up = () => {
      if (!s.dragging) return;
      s.dragging = false;
      if (s.frame !== null) cancelAnimationFrame(s.frame);
      s.frame = null;
      hudDragApi.dragEnd().catch((error: unknown) => logger.error("❌ Failed to end HUD drag:", {}, error));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (s.frame !== null) cancelAnimationFrame(s.frame);
    };
  }, []);
  return useCallback((event: React.MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(".no-drag")) return;
    const s = state.current;
    s.dragging = true;
    const r = ratio();
    hudDragApi.dragStart(event.screenX * r, event.screenY * r).catch((error: unknown) => logger.error("❌ Failed to start HUD drag:", {}, error));
    event.preventDefault();
  }, []);
}
