import { useState } from "react";
import { useToastHelpers } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { useSettingsStore, type UiSettings } from "../../../stores/settingsStore";
import { isMacPlatform } from "../../layout/windows/HelpWindow";
import { ShortcutRow } from "./shared/ShortcutRow";
import { RESERVED_SHORTCUTS } from "./shared/shortcutRecorder";

// The shortcuts tab of the settings panel: one recorder row per global
// shortcut, the fixed help shortcut, and the reset to the defaults.

type Row = { field: keyof UiSettings & `shortcut${string}`; setter: string; key: string; label: string; desc: string; fallback: string; defaultKeys: string };

function rows(m: string): Array<{ section: [string, string]; rows: Row[] }> {
  const row = (field: Row["field"], key: string, label: string, desc: string, keys: string): Row => ({
    field,
    setter: `set${field[0].toUpperCase()}${field.slice(1)}`,
    key,
    label,
    desc,
    fallback: desc,
    defaultKeys: `${m}+${keys}`,
  });
  return [
    {
      section: ["window_management", "Open / Close Windows"],
      rows: [
        row("shortcutListen", "listen_window", "Open listen window", "Open the Listen window to start voice recording and transcription", "Shift+L"),
        row("shortcutContext", "context_window", "Open context window", "Open the Context window analyze your screeen", "Shift+V"),
        row("shortcutAnswer", "ask_window", "Open ask window", "Open the Ask window to chat with the AI, with or without the listening context", "Shift+I"),
        row("shortcutNotes", "notes_window", "Open notes window", "Open the Notes window to view and manage your notes", "Shift+N"),
        row("shortcutPanel", "panel_window", "Open params window", "Open the Settings panel to configure the app", "Shift+P"),
      ],
    },
    {
      section: ["suggestions_selection", "Suggestions Selection"],
      rows: (["first", "second", "third", "fourth"] as const).map((word, i) =>
        row(`shortcutSuggestion${i + 1}` as Row["field"], `select_suggestion_${i + 1}`, `Select ${word} suggestion`, `Quickly select the ${word} suggestion from the list`, String(i + 1)),
      ),
    },
    {
      section: ["interface_controls", "Interface & Controls"],
      rows: [
        row("shortcutOpacity", "toggle_interface_opacity", "Toggle interface opacity", "Toggle the opacity of the interface elements", "Shift+O"),
        row("shortcutOpacityUp", "increase_interface_opacity", "Increase interface opacity", "Make the interface 10% more solid", "Shift+Up"),
        row("shortcutOpacityDown", "decrease_interface_opacity", "Decrease interface opacity", "Make the interface 10% more transparent", "Shift+Down"),
        row("shortcutHide", "show_hide_app", "Show/Hide App", "Show or hide the entire application", "Shift+H"),
      ],
    },
  ];
}

export function ShortcutsTab() {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("shortcuts_tab", key, english);
  const toast = useToastHelpers();
  const settings = useSettingsStore((s) => s.settings);
  const store = useSettingsStore((s) => s) as unknown as Record<string, unknown>;
  const [confirming, setConfirming] = useState(false);
  const m = isMacPlatform() ? "Cmd" : "Ctrl";
  const sections = rows(m);
  const current: Record<string, string> = {};
  for (const section of sections) for (const r of section.rows) current[r.field] = String(settings[r.field] ?? "");

  const reset = async () => {
    try {
      const ok = await (store.resetShortcutSettings as () => Promise<boolean>)();
      if (ok) {
        toast.success(ts("toast_reset_success", "Shortcuts restored to defaults."));
        setConfirming(false);
      } else {
        toast.warning(ts("toast_reset_partial", "Some shortcuts could not be restored. Please review conflicts."));
      }
    } catch {
      toast.error(ts("toast_reset_failed_now", "Unable to reset shortcuts right now."));
    }
  };

  return (
    <div className="space-y-4" data-testid="shortcuts-tab">
      <div className="space-y-0.5 rounded-lg bg-white/5 p-3 text-xs">
        <p>{ts("shortcuts_help", "Hold desired keys then press the final key")}</p>
        <p>{ts("mac_pc_tip", "Use Cmd (⌘) on Mac, Ctrl on PC")}</p>
        <p>{ts("avoid_system_shortcuts", "Avoid existing system shortcuts")}</p>
      </div>
      {sections.map(({ section: [key, english], rows: list }) => (
        <section key={key}>
          <h3 className="text-xs font-medium uppercase opacity-60">{ts(key, english)}</h3>
          {list.map((r) => {
            // A refused change keeps the former shortcut; the user is told why.
            const set = (value: string) =>
              void (store[r.setter] as (v: string) => Promise<string | null>)(value).then((refusal) => {
                if (refusal !== null) toast.error(refusal);
              });
            return (
              <ShortcutRow
                key={r.field}
                label={ts(r.key, r.label)}
                description={ts(`${r.key}_desc`, r.desc)}
                value={current[r.field]}
                setter={set}
                onClear={() => set("")}
                defaultValue={r.defaultKeys}
                currentShortcuts={current}
                systemShortcuts={RESERVED_SHORTCUTS}
              />
            );
          })}
        </section>
      ))}
      <div className="flex items-start gap-3 py-2 opacity-80">
        <div className="flex-1">
          <p className="text-sm">{ts("help_window_shortcut", "Open help window")}</p>
          <p className="text-xs opacity-60">{ts("help_window_shortcut_desc", "Open the shortcuts/help window quickly (fixed shortcut)")}</p>
        </div>
        <kbd className="rounded bg-white/10 px-1.5 font-mono text-xs">{`${m}+/`}</kbd>
      </div>
      <section>
        <button type="button" onClick={() => setConfirming(true)} className="rounded-md bg-white/10 px-3 py-1 text-xs">
          {ts("confirm_reset_title", "Reset shortcuts")}
        </button>
        {confirming && (
          <div role="dialog" aria-label={ts("confirm_reset_title", "Reset shortcuts")} className="mt-2 space-y-2 rounded-lg bg-white/5 p-3 text-xs">
            <p>{ts("confirm_reset_message", "Are you sure you want to reset all shortcuts to default values?")}</p>
            <div className="flex justify-end gap-2">
              <button type="button" onClick={() => setConfirming(false)} className="rounded bg-white/10 px-2 py-0.5">
                {t("common", "cancel", "Cancel")}
              </button>
              <button type="button" onClick={() => void reset()} className="ink-fixed rounded bg-red-600 px-2 py-0.5 text-white">
                {ts("confirm_reset", "Reset")}
              </button>
            </div>
          </div>
        )}
      </section>
    </div>
  );
}
