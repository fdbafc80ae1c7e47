import { AudioLines, Contrast, MessageSquare, NotebookPen, Settings } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "../../../i18n";
import { appInfoApi } from "../../../lib/api/appInfoApi";
import { windowApi } from "../../../lib/api/windowApi";
import { hasIpc } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { useDockZoneHighlight, useHudDrag, useListenConnected, useWindowVisibilityFlags } from "../../../hooks/useHud";
import { HudButton } from "../../controls/buttons/HudButton";
import { useFitToViewport } from "./barFit";
import { BAR_STEP, barEntranceEndMs, iconStep, playOnce, sectionStep } from "./hudMotion";
import "../../../styles/motion.css";

// The bar of the main window: its drag areas, the close button and the
// buttons of the listen, ask, notes, opacity and settings windows. Laid out
// for its 420 × 58 window: 56 pixels tall (grab bar, gap, card) and centred;
// should a larger interface or text scale make it bigger than the window, it
// is scaled down to fit rather than cut.

export interface HUBProps {
  onListenClick: () => void;
  onInputClick: () => void;
  onPanelClick: () => void;
  onNotesClick: () => void;
  onClose: () => void;
  authState: { isAuthenticated: boolean; isLoading: boolean };
}

/** The native version as the bar shows it ("v1.2.1"), or why it is unknown. */
function useNativeVersion(): string {
  const [version, setVersion] = useState("…");
  useEffect(() => {
    if (!hasIpc()) {
      setVersion("unavailable: no native bridge");
      return;
    }
    let live = true;
    appInfoApi.getVersion().then(
      (v) => live && setVersion(`v${v}`),
      (e: unknown) => live && setVersion(`unavailable: ${String(e)}`),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/** One step of the entrance while it plays; nothing once it has. */
const entrance = (playing: boolean, keyframes: string, step: Parameters<typeof playOnce>[1]): CSSProperties | undefined =>
  playing ? { animation: playOnce(keyframes, step) } : undefined;

/** An icon of the bar, springing into place in its turn while the entrance plays. */
function EntranceIcon({ playing, index, children }: { playing: boolean; index: number; children: ReactNode }) {
  return (
    <span className="flex" style={entrance(playing, "kiru-hud-rise-in", iconStep(index))}>
      {children}
    </span>
  );
}

export function HUB({ onListenClick, onInputClick, onPanelClick, onNotesClick, onClose, authState }: HUBProps) {
  const { t } = useTranslation();
  const visible = useWindowVisibilityFlags();
  const zones = useDockZoneHighlight();
  const listening = useListenConnected();
  const onDragStart = useHudDrag();
  const version = useNativeVersion();
  const card = useRef<HTMLDivElement | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  const fit = useFitToViewport(bar);
  const [brightnessOpen, setBrightnessOpen] = useState(false);
  const [entered, setEntered] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && (e.key === "/" || e.key === "?")) {
        e.preventDefault();
        windowApi.openHelpWindow().catch((error: unknown) => logger.error("❌ Failed to open help window:", {}, error));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The entrance plays once, when the sign-in state is known and the user is
  // signed in; once it has played the bar carries no animation at all.
  useEffect(() => {
    if (authState.isLoading) return;
    const timer = setTimeout(() => setEntered(true), barEntranceEndMs());
    return () => clearTimeout(timer);
  }, [authState.isLoading]);
  const playing = !authState.isLoading && authState.isAuthenticated && !entered;

  const toggleBrightness = async () => {
    try {
      if (brightnessOpen) {
        await windowApi.closeHubBrightnessWindow();
        setBrightnessOpen(false);
        return;
      }
      const rect = card.current?.getBoundingClientRect();
      await windowApi.openHubBrightnessWindow(rect ? rect.top + rect.height / 2 : 0, rect ? rect.right : 0);
      setBrightnessOpen(true);
    } catch (error) {
      logger.error("❌ Failed to toggle brightness panel from HUB:", {}, error);
    }
  };

  const listenActive = visible.listen || listening;
  return (
    <main
      data-testid="app-root"
      data-loaded="true"
      data-hidden={authState.isLoading ? "true" : "false"}
      className="flex h-full w-full items-center justify-center overflow-hidden"
    >
      <div
        ref={bar}
        data-testid="hud-bar"
        data-entering={playing ? "true" : "false"}
        style={{ ...(fit < 1 ? { transform: `scale(${fit})` } : undefined), ...entrance(playing, "kiru-hud-bar-in", BAR_STEP) }}
        className={cn("flex shrink-0 items-end gap-[10px]", authState.isLoading ? "invisible opacity-0" : "opacity-100")}
      >
        <div
          role="presentation"
          className="draggable-area flex cursor-move items-center rounded-[16px] bg-(--theme-card,#222) p-[4px]"
          data-testid="hud-drag-card"
          style={entrance(playing, "kiru-hud-rise-in", sectionStep(0))}
          onMouseDown={onDragStart}
        >
          <button
            type="button"
            aria-label={t("common", "close", "Close")}
            title={t("common", "close", "Close")}
            onClick={onClose}
            className="no-drag group flex size-[32px] items-center justify-center rounded-full"
          >
            <EntranceIcon playing={playing} index={0}>
              <span className="ink-fixed flex size-[20px] items-center justify-center rounded-full bg-white text-black transition-colors group-hover:bg-red-500 group-hover:text-white">
                <span className="kiru-hud-cross" data-entering={playing ? "true" : "false"} aria-hidden="true" />
              </span>
            </EntranceIcon>
          </button>
        </div>
        <div className="flex flex-col items-center gap-[2px]">
          <div
            role="presentation"
            className="draggable-area h-[6px] w-[64px] cursor-grab rounded-full bg-white/30"
            title={t("common", "move", "Move")}
            data-testid="hud-grab-bar"
            style={entrance(playing, "kiru-hud-rise-in", sectionStep(1))}
            onMouseDown={onDragStart}
          />
          <div
            ref={card}
            role="presentation"
            data-testid="hud-main-card"
            style={entrance(playing, "kiru-hud-rise-in", sectionStep(2))}
            onMouseDown={onDragStart}
            className={cn(
              "draggable-area flex items-center gap-[4px] rounded-[16px] bg-(--theme-card,#222) p-[4px] shadow-[0_1px_2px_rgba(0,0,0,0.25)]",
              zones.middle && "dock-zone-active animate-pulse",
            )}
          >
            <HudButton label={t("windows", "listen_title", "Listen")} active={listenActive} onClick={onListenClick}>
              <EntranceIcon playing={playing} index={1}>
                <AudioLines size={17} className={cn(listening && "kiru-step-pulse")} style={listening ? { color: "#ef4444" } : undefined} />
              </EntranceIcon>
            </HudButton>
            <HudButton label={t("windows", "ask_title", "Ask")} active={visible.input} onClick={onInputClick}>
              <EntranceIcon playing={playing} index={2}>
                <MessageSquare size={17} />
              </EntranceIcon>
            </HudButton>
            <div className={cn("flex items-center gap-[4px] border-l border-white/10 pl-[4px]", zones.right && "dock-zone-active animate-pulse")} data-testid="hud-right-section">
              <HudButton label={t("windows", "notes_title", "Notes")} active={visible.notes} onClick={onNotesClick}>
                <EntranceIcon playing={playing} index={3}>
                <NotebookPen size={17} />
              </EntranceIcon>
              </HudButton>
              <HudButton label={t("settings", "opacity", "Opacity")} active={brightnessOpen} onClick={() => void toggleBrightness()}>
                <EntranceIcon playing={playing} index={4}>
                <Contrast size={17} />
              </EntranceIcon>
              </HudButton>
              <HudButton label={t("windows", "setting_title", "Settings")} active={visible.panel} onClick={onPanelClick}>
                <EntranceIcon playing={playing} index={5}>
                <Settings size={17} />
              </EntranceIcon>
              </HudButton>
            </div>
          </div>
        </div>
      </div>
      <p data-testid="version" className="sr-only">
        {version}
      </p>
    </main>
  );
}
