import { useCallback, useEffect, useMemo, useState } from "react";
import { LANGUAGE_NAMES, useTranslation } from "../../i18n";
import { listenContextApi } from "../../lib/api/listenContextApi";
import { cn } from "../../lib/utils";
import { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "../ui/Popover";
import { useControlRowAnchor } from "./controlRowAnchor";

// Two of the listen window's pre-session popovers: how answers should sound,
// and which languages are spoken. Both store into the listen context.

const CHOICES = {
  responseStyle: { fallback: "auto", values: [["auto", "Automatic"], ["natural", "Natural"], ["structured", "Structured"]] },
  vocabularyLevel: { fallback: "intermediate", values: [["simple", "Simple"], ["intermediate", "Intermediate"], ["advanced", "Advanced"]] },
  responseLength: { fallback: "balanced", values: [["short", "Short"], ["balanced", "Balanced"], ["long", "Long"]] },
} as const;

type Field = keyof typeof CHOICES;
const ROW_LABELS: Record<Field, [string, string, string]> = {
  responseStyle: ["response_style_label", "Response style", "response_style"],
  vocabularyLevel: ["vocabulary_level_label", "Vocabulary level", "vocabulary_level"],
  responseLength: ["response_length_label", "Response length", "response_length"],
};

function Chip({ selected, disabled, busy = false, onClick, children }: { selected: boolean; disabled?: boolean; busy?: boolean; onClick: () => void; children: string }) {
  // While a save runs the chip only reads as disabled: a disabled button
  // drops the focus, which would close the popover under the pointer.
  return (
    <button
      type="button"
      aria-pressed={selected}
      disabled={disabled}
      aria-disabled={busy || disabled || undefined}
      onClick={busy ? undefined : onClick}
      className={cn("rounded-full px-2 py-0.5 text-xs disabled:opacity-40 aria-disabled:opacity-40", selected ? "bg-white/25" : "bg-white/10 hover:bg-white/15")}
    >
      {children}
    </button>
  );
}

export function ListenResponsePreferences({ disabled = false }: { disabled?: boolean }) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const [values, setValues] = useState<Record<Field, string>>({ responseStyle: "auto", vocabularyLevel: "intermediate", responseLength: "balanced" });
  useEffect(() => {
    let live = true;
    listenContextApi.getListenContext().then(
      (context) => {
        if (!live || !context) return;
        setValues((v) => {
          const next = { ...v };
          for (const field of Object.keys(CHOICES) as Field[]) {
            const stored = context[field];
            if (typeof stored === "string" && CHOICES[field].values.some(([value]) => value === stored)) next[field] = stored;
          }
          return next;
        });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const choose = (field: Field, value: string) => {
    setValues((v) => ({ ...v, [field]: value }));
    listenContextApi.updateListenContext({ [field]: value }).catch(() => {});
  };
  const { trigger, anchor } = useControlRowAnchor();
  return (
    <Popover>
      <PopoverAnchor virtualRef={anchor} />
      <PopoverTrigger asChild>
        <button ref={trigger} type="button" disabled={disabled} className="rounded-full bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40">
          {tl("context.preferences_label", "Response style")}
        </button>
      </PopoverTrigger>
      <PopoverContent side="top" collisionPadding={8} className="space-y-2" aria-label={tl("context.preferences_label", "Response style")}>
        {(Object.keys(CHOICES) as Field[]).map((field) => {
          const [labelKey, english, prefix] = ROW_LABELS[field];
          return (
            <div key={field} className="space-y-1">
              <p className="text-xs opacity-70">{tl(`context.${labelKey}`, english)}</p>
              <div className="flex flex-wrap gap-1">
                {CHOICES[field].values.map(([value, label]) => (
                  <Chip key={value} selected={values[field] === value} onClick={() => choose(field, value)}>
                    {tl(`context.${prefix}_${value}`, label)}
                  </Chip>
                ))}
              </div>
            </div>
          );
        })}
      </PopoverContent>
    </Popover>
  );
}

export interface SpokenLanguagesState {
  selected: string[];
  pending: boolean;
  loaded: boolean;
  error: boolean;
}

/** The spoken languages of the listen context; the window's Start waits while `pending`. */
export function useSpokenLanguages() {
  const [state, setState] = useState<SpokenLanguagesState>({ selected: [], pending: true, loaded: false, error: false });
  const load = useCallback(async () => {
    setState((s) => ({ ...s, pending: true, error: false }));
    try {
      const context = await listenContextApi.getListenContext();
      const list = Array.isArray(context?.spokenLanguages) ? (context.spokenLanguages as unknown[]).filter((c): c is string => typeof c === "string") : [];
      setState({ selected: list, pending: false, loaded: true, error: false });
    } catch {
      setState((s) => ({ ...s, pending: false, error: true }));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  const choose = useCallback(
    async (next: string[]) => {
      if (!state.loaded || state.pending) return;
      setState((s) => ({ ...s, pending: true, error: false }));
      try {
        await listenContextApi.updateListenContext({ spokenLanguages: next });
        setState((s) => ({ ...s, selected: next, pending: false }));
      } catch {
        setState((s) => ({ ...s, pending: false, error: true }));
      }
    },
    [state.loaded, state.pending],
  );
  // One object per change: the listen window's controls skip their redraw while it holds.
  return useMemo(() => ({ ...state, load, choose }), [state, load, choose]);
}

export interface ListenSpokenLanguagesProps {
  languages: ReturnType<typeof useSpokenLanguages>;
  locked: boolean;
}

export function ListenSpokenLanguages({ languages, locked }: ListenSpokenLanguagesProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const { selected, pending, loaded, error } = languages;
  const auto = tl("spoken_languages_auto", "Automatic");
  const summary = loaded ? (selected.length === 0 ? auto : selected.map((c) => c.toUpperCase()).join(" + ")) : "";
  const disabled = locked || !loaded;
  const toggle = (code: string) => void languages.choose(selected.includes(code) ? selected.filter((c) => c !== code) : [...selected, code]);
  const { trigger, anchor } = useControlRowAnchor();
  return (
    <Popover>
      <PopoverAnchor virtualRef={anchor} />
      <PopoverTrigger asChild>
        <button ref={trigger} type="button" data-testid="spoken-languages" disabled={locked} className="rounded-full bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40">
          {tl("spoken_languages_label", "Spoken languages")}
          {summary && ` ${summary}`}
        </button>
      </PopoverTrigger>
      <PopoverContent side="top" collisionPadding={8} className="space-y-2">
        <p className="text-xs opacity-70">{tl("spoken_languages_hint", "Choose one or more languages before starting Listen.")}</p>
        {error && <p className="text-xs text-red-400">{tl("spoken_languages_error", "Could not load or save languages. Please try again.")}</p>}
        {!loaded && !pending && (
          <button type="button" onClick={() => void languages.load()} className="rounded bg-white/10 px-2 py-0.5 text-xs">
            {t("common", "retry", "Retry")}
          </button>
        )}
        <div className="flex flex-wrap gap-1">
          <Chip selected={selected.length === 0} disabled={disabled} busy={pending} onClick={() => void languages.choose([])}>
            {auto}
          </Chip>
          {LANGUAGE_NAMES.map((l) => (
            <Chip key={l.code} selected={selected.includes(l.code)} disabled={disabled} busy={pending} onClick={() => toggle(l.code)}>
              {l.name}
            </Chip>
          ))}
        </div>
      </PopoverContent>
    </Popover>
  );
}
