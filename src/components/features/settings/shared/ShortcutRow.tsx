import { RotateCcw, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "../../../../i18n";
import { trackEvent } from "../../../../lib/analytics";
import { cn } from "../../../../lib/utils";
import { isMacPlatform } from "../../../layout/windows/HelpWindow";
import { combinationOf, shortcutSymbols, SuperKeyTracker, validateCombination, type RecorderError } from "./shortcutRecorder";

export const INVALID_RESET_MS = 1500;

const ERROR_TEXTS: Record<RecorderError, string> = {
  error_requires_modifier: "⚠️ Must start with a modifier (Cmd, Ctrl, Alt, Shift)",
  error_requires_primary_key: "⚠️ Must include a primary key (letter, number, etc.)",
  error_system_reserved: "🚫 Reserved system shortcut",
  error_already_used: "⚠️ Shortcut already in use",
};

export interface ShortcutRowProps {
  icon?: ReactNode;
  label: string;
  description: string;
  value: string;
  setter: (value: string) => void;
  onClear: () => void;
  defaultValue?: string;
  /** The current accelerators of every row, this one included. */
  currentShortcuts: Record<string, string>;
  systemShortcuts: readonly string[];
}

export function ShortcutRow({ icon, label, description, value, setter, onClear, defaultValue, currentShortcuts, systemShortcuts }: ShortcutRowProps) {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("shortcuts_tab", key, english);
  const mac = isMacPlatform();
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shake, setShake] = useState(false);
  const field = useRef<HTMLInputElement | null>(null);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shakeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const superKey = useRef(new SuperKeyTracker());

  useEffect(() => {
    if (!recording) return;
    // A release that came after the last recording ended was never seen.
    superKey.current.reset();
    field.current?.focus();
  }, [recording]);
  // Neither timer may fire into a row that has gone.
  useEffect(() => () => {
    if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    if (shakeTimer.current !== null) clearTimeout(shakeTimer.current);
  }, []);

  const others = Object.values(currentShortcuts).filter((v) => v !== value);

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    event.stopPropagation();
    superKey.current.keyDown(event.code);
    if (error !== null) return;
    const combination = combinationOf(superKey.current.apply(event), mac);
    if (combination === null) return;
    const problem = validateCombination(combination, systemShortcuts, others, mac);
    if (problem === null) {
      setter(combination);
      setRecording(false);
      trackEvent("settings.shortcut_changed", { shortcutName: label });
      return;
    }
    setError(ts(problem, ERROR_TEXTS[problem]));
    setShake(true);
    shakeTimer.current = setTimeout(() => {
      shakeTimer.current = null;
      setShake(false);
    }, 1000);
    resetTimer.current = setTimeout(() => {
      resetTimer.current = null;
      setter(defaultValue ?? "");
      setError(null);
      setRecording(false);
    }, INVALID_RESET_MS);
  };

  return (
    <div className="flex items-start gap-3 py-2" data-testid="shortcut-row">
      {icon && <span className="pt-0.5 opacity-70">{icon}</span>}
      <div className="min-w-0 flex-1">
        <p className="text-sm">{label}</p>
        <p className="text-xs opacity-60">{description}</p>
        {error && (
          <p role="alert" className="pt-1 text-xs text-red-400">
            {error}
          </p>
        )}
      </div>
      {recording ? (
        <div className="flex items-center gap-1">
          <input
            ref={field}
            readOnly
            value=""
            aria-label={`${label} shortcut`}
            placeholder={ts("press_combination", "Press a combination...")}
            onKeyDown={onKeyDown}
            onKeyUp={(event) => superKey.current.keyUp(event.code)}
            onBlur={() => {
              superKey.current.reset();
              if (error === null) setRecording(false);
            }}
            className={cn("w-44 rounded-md bg-white/10 px-2 py-1 text-xs outline-none", shake && "animate-pulse border border-red-500")}
          />
          <button type="button" aria-label={t("common", "cancel", "Cancel")} onMouseDown={(e) => e.preventDefault()} onClick={() => setRecording(false)} className="rounded p-1 hover:bg-white/10">
            <X size={12} />
          </button>
        </div>
      ) : (
        <div className="flex items-center gap-1">
          <button type="button" aria-label={`${label} shortcut`} onClick={() => setRecording(true)} className="flex min-w-24 items-center justify-end gap-1 rounded-md bg-white/5 px-2 py-1 text-xs hover:bg-white/10">
            {value === "" ? (
              <span className="opacity-60">{ts("click_to_change", "Click to change")}</span>
            ) : (
              shortcutSymbols(value, mac).map((part, i) => (
                <kbd key={i} className="rounded bg-white/10 px-1.5 font-mono">
                  {part}
                </kbd>
              ))
            )}
          </button>
          {defaultValue && (
            <button type="button" title={ts("restore_default", "Restore default")} aria-label={ts("restore_default", "Restore default")} onClick={() => setter(defaultValue)} className="rounded p-1 hover:bg-white/10">
              <RotateCcw size={12} />
            </button>
          )}
          {value !== "" && (
            <button type="button" title={ts("clear_shortcut", "Clear shortcut")} aria-label={ts("clear_shortcut", "Clear shortcut")} onClick={onClear} className="rounded p-1 hover:bg-white/10">
              <X size={12} />
            </button>
          )}
        </div>
      )}
    </div>
  );
}
