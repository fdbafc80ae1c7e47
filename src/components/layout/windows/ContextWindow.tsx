import { MonitorUp, RotateCcw, X } from "lucide-react";
import type { FormEvent, ReactNode, RefObject } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import type { VisionPart } from "../../../lib/visionAnswer";
import { openAnswerLink } from "../../ai-elements/openAnswerLink";
import { Response } from "../../ai-elements/Response";
import { FeatureQuotaBanner } from "../../features/quota/QuotaBanner";

// The Vision view (route "context"): one look at the screen and the answer to
// it, prose drawn as Markdown and code blocks as plain text; its own chunk.

export interface ContextWindowProps {
  isCapturing: boolean;
  isAnalyzing: boolean;
  customPrompt: string;
  setCustomPrompt: (prompt: string) => void;
  chatResponse: string;
  parts: readonly VisionPart[];
  /** Why the last analysis failed, in the user's words; plain text. */
  error?: string | null;
  onAnalyzeClick: () => void;
  onAnalyzeWithPrompt: (prompt: string) => void;
  onResetContext: () => void;
  contextWindowSizeRef: RefObject<HTMLDivElement | null>;
  onClose: () => void;
  activeConversationId: string | null;
  onActiveConversationIdChange: (id: string | null) => void;
}

function Part({ part }: { part: VisionPart }) {
  // Several parts share the log, so each takes only its own height.
  if (part.type === "text")
    return (
      <Response className="h-auto" onOpenLink={openAnswerLink}>
        {part.value}
      </Response>
    );
  return (
    <pre
      className="overflow-x-auto rounded-lg bg-black/10 p-3 text-xs"
      data-part={part.type}
      aria-busy={part.type === "code-streaming"}
    >
      <code>{part.value}</code>
    </pre>
  );
}

/** An icon button of the title row; its label is both its name and its tooltip. */
function HeaderButton({
  label,
  disabled = false,
  onClick,
  children,
}: {
  label: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="no-drag rounded-full p-1.5 opacity-80 hover:opacity-100 disabled:opacity-40"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ContextWindow({
  isCapturing,
  isAnalyzing,
  customPrompt,
  setCustomPrompt,
  chatResponse,
  parts,
  error,
  onAnalyzeClick,
  onAnalyzeWithPrompt,
  onResetContext,
  contextWindowSizeRef,
  onClose,
}: ContextWindowProps) {
  const { t } = useTranslation();
  const ta = (key: string, english: string) => t("ask", key, english);
  const busy = isCapturing || isAnalyzing;
  const status = isCapturing
    ? ta("status_capturing", "Capturing screen…")
    : isAnalyzing
      ? ta("vision_analyzing", "Analyzing…")
      : ta("status_ready", "Ready");

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy) onAnalyzeWithPrompt(customPrompt);
  };

  return (
    <div
      ref={contextWindowSizeRef}
      className="relative flex h-screen w-full flex-col overflow-hidden rounded-2xl bg-(--theme-card) text-(--theme-text)"
    >
      <div className="draggable-area flex items-center gap-2 px-3 py-2">
        <span className={cn("size-2 rounded-full", busy ? "animate-pulse bg-amber-400" : "bg-white/30")} aria-hidden="true" />
        <span className="text-xs font-semibold">{ta("vision_title", "Vision")}</span>
        <span className="text-xs opacity-80" role="status" data-testid="vision-status">
          {status}
        </span>
        <div className="ml-auto flex items-center gap-1">
          <HeaderButton label={ta("analyze_screen", "Analyze screen")} disabled={busy} onClick={onAnalyzeClick}>
            <MonitorUp className="size-4" />
          </HeaderButton>
          <HeaderButton label={ta("vision_reset", "Clear the answer")} disabled={busy} onClick={onResetContext}>
            <RotateCcw className="size-4" />
          </HeaderButton>
          <HeaderButton label={ta("vision_close", "Close")} onClick={onClose}>
            <X className="size-4" />
          </HeaderButton>
        </div>
      </div>
      <FeatureQuotaBanner feature="vision" showConversation={chatResponse !== ""} />
      <div className="flex-1 space-y-3 overflow-y-auto px-4 pb-3 text-sm" role="log" aria-live="polite">
        {chatResponse === "" && !busy ? (
          <p className="opacity-70">{ta("vision_empty", "Analyze your screen to get an answer about what it shows.")}</p>
        ) : (
          parts.map((part, index) => <Part key={index} part={part} />)
        )}
        {error ? (
          <p role="alert" className="text-red-300">
            {error}
          </p>
        ) : null}
      </div>
      <form className="flex items-center gap-2 border-t border-white/10 px-3 py-2" onSubmit={submit}>
        <input
          className="no-drag min-w-0 flex-1 rounded-lg bg-white/10 px-3 py-1.5 text-sm outline-none"
          value={customPrompt}
          onChange={(event) => setCustomPrompt(event.target.value)}
          placeholder={ta("vision_prompt_placeholder", "Ask about your screen…")}
          aria-label={ta("vision_prompt_placeholder", "Ask about your screen…")}
        />
        <button
          type="submit"
          className="no-drag rounded-lg bg-white/15 px-3 py-1.5 text-sm disabled:opacity-40"
          disabled={busy}
        >
          {ta("send", "Send")}
        </button>
      </form>
    </div>
  );
}
