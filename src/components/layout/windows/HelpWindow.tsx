import { Keyboard } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "../../../i18n";
import { windowApi } from "../../../lib/api/windowApi";
import { logger } from "../../../lib/logger";
import { useSettingsStore } from "../../../stores/settingsStore";

// The help overlay (route "help"): the shortcuts as they are set now.

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC");
}

/** The text shown for an accelerator; `empty` for an unset one. */
export function formatShortcutForDisplay(accelerator: string, isMac: boolean, empty: string): string {
  if (accelerator.trim() === "") return empty;
  const modifier = isMac ? "Cmd" : "Ctrl";
  return accelerator
    .replaceAll("CommandOrControl", modifier)
    .replaceAll("Command", "Cmd")
    .replaceAll("Control", "Ctrl")
    .replaceAll("Option", "Alt")
    .replaceAll("Meta", isMac ? modifier : "Super")
    .replace(/\+Up$/, "+↑")
    .replace(/\+Down$/, "+↓");
}

export function HelpWindow() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const mac = isMacPlatform();
  const ts = (key: string, english: string) => t("shortcuts_tab", key, english);
  const show = (accelerator: string) => formatShortcutForDisplay(accelerator, mac, ts("not_set", "Not set"));
  const modifier = mac ? "Cmd" : "Ctrl";

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // Consumed here: a key the page leaves unhandled is handed back to the
      // toolkit after the fact, and with the window already hidden by then the
      // hand-back is lost and swallows the next key press, so the Escape after
      // the next showing would never reach the page.
      e.preventDefault();
      windowApi.openHelpWindow().catch((error: unknown) => logger.error("❌ Failed to close help window:", {}, error));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const rows: Array<[string, string, string]> = [
    [ts("listen_window", "Open listen window"), show(settings.shortcutListen), "listen"],
    [ts("ask_window", "Open ask window"), show(settings.shortcutAnswer), "answer"],
    [ts("context_window", "Open context window"), show(settings.shortcutContext), "context"],
    [ts("notes_window", "Open notes window"), show(settings.shortcutNotes), "notes"],
    [ts("panel_window", "Open params window"), show(settings.shortcutPanel), "panel"],
    [ts("show_hide_app", "Show/Hide App"), show(settings.shortcutHide), "hide"],
    [ts("toggle_interface_opacity", "Toggle interface opacity"), show(settings.shortcutOpacity), "opacity"],
    [ts("increase_interface_opacity", "Increase interface opacity"), show(settings.shortcutOpacityUp), "opacity_up"],
    [ts("decrease_interface_opacity", "Decrease interface opacity"), show(settings.shortcutOpacityDown), "opacity_down"],
    [ts("help_window_shortcut", "Open help window"), `${modifier}+/`, "help"],
    [ts("close_help_window", "Close help window"), "Esc", "close_help"],
    [ts("select_suggestion_1", "Select first suggestion"), show(settings.shortcutSuggestion1), "suggestion1"],
    [ts("select_suggestion_2", "Select second suggestion"), show(settings.shortcutSuggestion2), "suggestion2"],
    [ts("select_suggestion_3", "Select third suggestion"), show(settings.shortcutSuggestion3), "suggestion3"],
    [ts("select_suggestion_4", "Select fourth suggestion"), show(settings.shortcutSuggestion4), "suggestion4"],
  ];
  return (
    <main data-testid="help-window" className="m-2 rounded-xl bg-(--theme-card,#1b1b1b) px-4 py-3 text-(--theme-text,#fff) shadow-lg">
      <h1 className="mb-2 flex items-center gap-2 text-sm font-semibold">
        <Keyboard size={16} />
        {ts("shortcuts_tips", "Tips")}
      </h1>
      {/* Fifteen rows fit the overlay's 420 px without scrolling. */}
      <ul className="space-y-1 text-xs">
        {rows.map(([action, keys, id]) => (
          <li key={id} data-testid={`help-row-${id}`} className="flex items-center justify-between gap-4">
            <span>{action}</span>
            <kbd className="rounded bg-white/10 px-1.5 py-0.5 font-mono text-[11px]">{keys}</kbd>
          </li>
        ))}
      </ul>
    </main>
  );
}
