import { useState } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import { pipelineAlert, type Pipeline } from "./logic/diagnostics";
import "../../../styles/motion.css";

export interface ListenStatusProps {
  isStarting: boolean;
  isListening: boolean;
  isPaused: boolean;
  isAnswering: boolean;
  sessionActive: boolean;
  pipeline: Pipeline;
}

type Pill = { dot: string; pulse: boolean; key: string; english: string };

function pillOf({ isStarting, isListening, isPaused, isAnswering }: ListenStatusProps): Pill {
  if (isStarting) return { dot: "bg-amber-400", pulse: true, key: "starting", english: "Starting..." };
  if (isPaused) return { dot: "bg-amber-400", pulse: false, key: "status_paused", english: "Paused" };
  if (isListening && isAnswering) return { dot: "bg-emerald-400", pulse: true, key: "status_responding", english: "Kiru responding..." };
  if (isListening) return { dot: "bg-emerald-400", pulse: true, key: "status_listening", english: "Kiru listening..." };
  return { dot: "bg-neutral-400", pulse: false, key: "status_ready", english: "Ready" };
}

/** The status pill of the top bar; pressed, it shows what the session has received. */
export function ListenStatus(props: ListenStatusProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const [open, setOpen] = useState(false);
  const alert = pipelineAlert(props.pipeline);
  const pill = pillOf(props);
  const dot = alert === "issue" ? "bg-red-500" : alert === "warning" ? "bg-amber-400" : pill.dot;
  const text = alert ? tl("diagnostics.issue", "Check Listen") : tl(pill.key, pill.english);
  const { pipeline, isPaused, sessionActive } = props;

  const value = (state: string) => {
    if (state === "failed") return tl("diagnostics.failed", "Failure reported");
    if (isPaused) return tl("status_paused", "Paused");
    if (!sessionActive) return tl("status_stopped", "Stopped");
    if (state === "generating") return tl("status_responding", "Kiru responding...");
    if (state === "received") return tl("diagnostics.received", "Receipt confirmed");
    if (state === "no_data") return tl("diagnostics.no_data", "No data");
    return tl("diagnostics.waiting", "Waiting");
  };

  return (
    <div className="no-drag relative">
      <button
        type="button"
        data-testid="listen-status"
        data-alert={alert ?? "none"}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex items-center gap-1.5 rounded-full bg-white/10 px-2.5 py-0.5 text-xs"
      >
        <span className={cn("size-2 rounded-full", dot, pill.pulse && !alert && "kiru-step-pulse")} />
        {text}
      </button>
      {open && (
        <div role="dialog" aria-label={tl("diagnostics.title", "Listen status")} className="absolute left-0 top-7 z-40 w-80 space-y-2 rounded-lg bg-neutral-900/95 p-3 text-xs shadow-lg">
          <h3 className="font-medium">{tl("diagnostics.title", "Listen status")}</h3>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
            <dt>{tl("diagnostics.audio", "Audio")}</dt>
            <dd data-testid="diag-audio">{value(pipeline.audio)}</dd>
            <dt>{tl("diagnostics.transcript", "Transcription")}</dt>
            <dd data-testid="diag-transcript">{value(pipeline.transcript)}</dd>
            <dt>{tl("diagnostics.answer", "Answer")}</dt>
            <dd data-testid="diag-answer">{value(pipeline.answer)}</dd>
          </dl>
          <p className="opacity-70">
            {tl("diagnostics.evidence", "These indicators confirm what was received during this session. Silence alone does not indicate a failure.")}
          </p>
          {(pipeline.audio === "failed" || pipeline.audio === "no_data") && (
            <p>{tl("diagnostics.audio_help", "Check the audio source. Stop Listen, then use Test audio before restarting.")}</p>
          )}
          {pipeline.interrupted ? (
            <p>{tl("network_interrupted", NETWORK_INTERRUPTED)}</p>
          ) : (
            pipeline.transcript === "failed" && (
              <p>
                {tl(
                  "diagnostics.transcript_help",
                  "Transcription reported a failure. If it persists while someone is speaking, stop and restart Listen.",
                )}
              </p>
            )
          )}
          {pipeline.answer === "failed" && (
            <p>{tl("diagnostics.answer_help", "The answer reported a failure. Check the message in the answer area for next steps.")}</p>
          )}
        </div>
      )}
    </div>
  );
}

export const NETWORK_INTERRUPTED =
  "Connection interrupted. Received content remains visible. When the network returns, restart Listen. Missed audio cannot be recovered.";
