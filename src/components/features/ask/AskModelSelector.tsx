import { useEffect, useState } from "react";
import { useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { useSettingsStore, type ModelChoice } from "../../../stores/settingsStore";

// The model choice of the Ask and Vision views. Several selectors of a page
// stay in step through a page event carrying the new choice.

export type ModelSelectorContext = "ask" | "vision";

const CHOICES: readonly ModelChoice[] = ["gpt", "claude-fast", "claude-advanced"];
const EVENT: Record<ModelSelectorContext, string> = { ask: "kiru:ask-model-changed", vision: "kiru:vision-model-changed" };
const VISION_MODELS = ["gpt-5.6", "gpt-5.4-mini", "gpt-4o-mini"];
const GPT_NAMES: Record<string, string> = {
  "gpt-5.6": "GPT-5.6",
  "gpt-5.4-mini": "GPT-5.4 mini",
  "gpt-4o": "GPT-4o",
  "gpt-4o-mini": "GPT-4o mini",
};
const LABELS: Record<ModelChoice, string> = { gpt: "GPT", "claude-fast": "Claude Fast", "claude-advanced": "Claude Advanced" };

function validChoice(value: unknown): value is ModelChoice {
  return typeof value === "string" && (CHOICES as readonly string[]).includes(value);
}

export interface AskModelSelectorProps {
  context: ModelSelectorContext;
  disabled?: boolean;
}

export function AskModelSelector({ context, disabled = false }: AskModelSelectorProps) {
  const { t } = useTranslation();
  const modelContext = context === "ask" ? "text" : "vision-response";
  const stored = useSettingsStore((s) => (context === "ask" ? s.settings.askModelChoice : s.settings.visionModelChoice));
  const gptModel = useSettingsStore((s) => s.getSelectedModel(modelContext));
  const [choice, setChoice] = useState<ModelChoice>(validChoice(stored) ? stored : "gpt");
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const follow = (event: Event) => {
      const next = (event as CustomEvent<{ choice?: unknown }>).detail?.choice;
      if (validChoice(next)) setChoice(next);
    };
    window.addEventListener(EVENT[context], follow);
    return () => window.removeEventListener(EVENT[context], follow);
  }, [context]);

  useEffect(() => {
    if (context !== "vision") return;
    const state = useSettingsStore.getState();
    const current = state.getSelectedModel("vision-response");
    const model = current !== undefined && VISION_MODELS.includes(current) ? current : "gpt-5.6";
    state.setSelectedModel("vision-response", model);
    window.__kiruSelectedModels = { ...(window.__kiruSelectedModels ?? {}), "vision-response": model };
  }, [context]);

  const detail = (value: ModelChoice) =>
    value === "gpt" ? (GPT_NAMES[gptModel ?? ""] ?? "GPT") : value === "claude-fast" ? "Haiku 4.5" : "Sonnet 5";

  const pick = (value: ModelChoice) => {
    setOpen(false);
    setChoice(value);
    const state = useSettingsStore.getState();
    if (context === "ask") state.setAskModelChoice(value);
    else state.setVisionModelChoice(value);
    trackEvent("settings.model_changed", {
      model_context: modelContext,
      provider: value === "gpt" ? "openai" : "anthropic",
      model: value,
    });
    window.dispatchEvent(new CustomEvent(EVENT[context], { detail: { choice: value } }));
  };

  return (
    <div className="no-drag relative shrink-0">
      <button
        type="button"
        className="rounded-full px-2 py-1 text-xs whitespace-nowrap opacity-80 hover:opacity-100 disabled:opacity-40"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("ask", "model_choice", "Model")}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {LABELS[choice]}
      </button>
      {open && (
        <div role="menu" className="absolute bottom-full left-0 z-20 mb-1 w-max min-w-40 rounded-md border border-white/10 bg-(--theme-card) p-1 shadow-lg">
          {CHOICES.map((value) => (
            <button
              key={value}
              type="button"
              role="menuitemradio"
              aria-checked={value === choice}
              className="flex w-full items-center justify-between gap-3 rounded px-2 py-1 text-left text-xs whitespace-nowrap hover:bg-white/10"
              onClick={() => pick(value)}
            >
              <span>{LABELS[value]}</span>
              <span className="opacity-60">{detail(value)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
