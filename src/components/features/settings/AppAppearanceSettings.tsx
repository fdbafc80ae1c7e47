import { useEffect, useState } from "react";
import { useTranslation } from "../../../i18n";
import { dockPreferencesApi, type DockPreferences } from "../../../lib/api/dockPreferencesApi";
import { errorText } from "../../../lib/errors";

// The Dock (or task-bar) section of the settings tab. Only platforms with a
// Dock or a task-bar icon preference show it; elsewhere it draws nothing.

export function AppAppearanceSettings() {
  const { t } = useTranslation();
  const [platform, setPlatform] = useState<"macos" | "windows" | null>(null);
  const [prefs, setPrefs] = useState<DockPreferences | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const load = async () => {
    try {
      setPrefs(await dockPreferencesApi.get());
      setError("");
    } catch (e) {
      setError(errorText(e));
    }
  };

  useEffect(() => {
    let live = true;
    dockPreferencesApi.getPlatform().then(
      (answer) => {
        if (!live || (answer !== "macos" && answer !== "windows")) return;
        setPlatform(answer);
        void load();
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (platform === null) return null;
  const group = platform === "windows" ? "windows_taskbar" : "mac_dock";
  const ts = (key: string, english: string) => t("settings", `${group}.${key}`, english);
  const tm = (key: string, english: string) => t("settings", `mac_dock.${key}`, english);
  const run = async (action: () => Promise<DockPreferences | null>) => {
    setBusy(true);
    setError("");
    try {
      const answer = await action();
      if (answer !== null) setPrefs(answer);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const disabled = busy || prefs === null;
  return (
    <section className="space-y-2" data-testid="app-appearance">
      <h3 className="text-sm font-medium">{ts("title", platform === "windows" ? "Windows taskbar" : "macOS Dock")}</h3>
      <p className="text-xs opacity-70">{ts("help", "Hiding the app also removes it from ⌘Tab. Use your Kiru shortcuts or reopen it from Applications to return. A pinned Dock shortcut may remain visible.")}</p>
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" disabled={disabled} checked={prefs?.visible ?? true} onChange={(e) => void run(() => dockPreferencesApi.setVisible(e.target.checked))} />
        {ts("visible", "Show in Dock")}
      </label>
      <div className="flex items-center gap-2 text-xs">
        {prefs?.iconPng && <img alt={tm("preview", "Custom icon")} src={`data:image/png;base64,${prefs.iconPng}`} className="size-10 rounded" />}
        <button type="button" disabled={disabled} onClick={() => void run(dockPreferencesApi.chooseIcon)} className="rounded bg-white/10 px-2 py-0.5 disabled:opacity-40">
          {tm("choose", "Choose an icon")}
        </button>
        <button type="button" disabled={disabled || !prefs?.iconPng} onClick={() => void run(dockPreferencesApi.resetIcon)} className="rounded bg-white/10 px-2 py-0.5 disabled:opacity-40">
          {tm("reset", "Restore Kiru icon")}
        </button>
      </div>
      <p className="text-[11px] opacity-60">{ts("formats", "PNG or JPEG · Up to 4 MB · Up to 4096 × 4096. The Dock name remains Kiru.")}</p>
      {error !== "" && (
        <p role="alert" className="flex items-center gap-2 text-xs text-red-400">
          {error}
          <button type="button" onClick={() => void load()} className="rounded bg-white/10 px-2 py-0.5 text-white">
            {t("common", "retry", "Retry")}
          </button>
        </p>
      )}
    </section>
  );
}
