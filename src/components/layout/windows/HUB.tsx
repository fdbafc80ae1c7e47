import { AudioLines, Contrast, MessageSquare, NotebookPen, Settings, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "../../../i18n";
import { appInfoApi } from "../../../lib/api/appInfoApi";
import { windowApi } from "../../../lib/api/windowApi";
import { hasIpc } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { useDockZoneHighlight, useHudDrag, useListenConnected, useWindowVisibilityFlags } from "../../../hooks/useHud";
import { HudButton } from "../../controls/buttons/HudButton";
import { useFitToViewport } from "./barFit";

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

  useEffect(() => {
    if (authState.isLoading) return;
    const timer = setTimeout(() => setEntered(true), 800);
    return () => clearTimeout(timer);
  }, [authState.isLoading]);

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
        style={fit < 1 ? { transform: `scale(${fit})` } : undefined}
        className={cn(
          "flex shrink-0 items-end gap-[10px] transition-[opacity,filter] duration-700",
          authState.isLoading ? "invisible opacity-0" : entered || !authState.isAuthenticated ? "opacity-100" : "animate-[kiru-fade-in_800ms_ease-out]",
        )}
      >
        <div role="presentation" className="draggable-area flex cursor-move items-center rounded-[16px] bg-(--theme-card,#222) p-[4px]" data-testid="hud-drag-card" onMouseDown={onDragStart}>
          <button
            type="button"
            aria-label={t("common", "close", "Close")}
            title={t("common", "close", "Close")}
            onClick={onClose}
            className="no-drag group flex size-[32px] items-center justify-center rounded-full"
          >
            <span className="ink-fixed flex size-[20px] items-center justify-center rounded-full bg-white text-black transition-colors group-hover:bg-red-500 group-hover:text-white">
              <X size={12} />
            </span>
          </button>
        </div>
        <div className="flex flex-col items-center gap-[2px]">
          <div
            role="presentation"
            className="draggable-area h-[6px] w-[64px] cursor-grab rounded-full bg-white/30"
            title={t("common", "move", "Move")}
            data-testid="hud-grab-bar"
            onMouseDown={onDragStart}
          />
          <div
            ref={card}
            role="presentation"
            data-testid="hud-main-card"
            onMouseDown={onDragStart}
            className={cn(
              "draggable-area flex items-center gap-[4px] rounded-[16px] bg-(--theme-card,#222) p-[4px] shadow-[0_1px_2px_rgba(0,0,0,0.25)]",
              zones.middle && "dock-zone-active animate-pulse",
            )}
          >
            <HudButton label={t("windows", "listen_title", "Listen")} active={listenActive} onClick={onListenClick}>
              <AudioLines size={17} className={cn(listening && "animate-pulse")} style={listening ? { color: "#ef4444" } : undefined} />
            </HudButton>
            <HudButton label={t("windows", "ask_title", "Ask")} active={visible.input} onClick={onInputClick}>
              <MessageSquare size={17} />
            </HudButton>
            <div className={cn("flex items-center gap-[4px] border-l border-white/10 pl-[4px]", zones.right && "dock-zone-active animate-pulse")} data-testid="hud-right-section">
              <HudButton label={t("windows", "notes_title", "Notes")} active={visible.notes} onClick={onNotesClick}>
                <NotebookPen size={17} />
              </HudButton>
              <HudButton label={t("settings", "opacity", "Opacity")} active={brightnessOpen} onClick={() => void toggleBrightness()}>
                <Contrast size={17} />
              </HudButton>
              <HudButton label={t("windows", "setting_title", "Settings")} active={visible.panel} onClick={onPanelClick}>
                <Settings size={17} />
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
