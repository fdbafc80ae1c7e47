import { Calendar, Clock, Download, ExternalLink, Tag, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { appInfoApi } from "../../../lib/api/appInfoApi";
import type { Note, SummaryPreview } from "../../../lib/api/notesApi";
import type { NoteChanges } from "../../../lib/api/notesService";
import { errorText } from "../../../lib/errors";
import { sanitizeNoteHtml } from "../../richtext/sanitizeNoteHtml";
import { NoteChatCorner } from "./chat/NoteChatCorner";
import { isAutomatic, splitTags } from "./data/notesFilters";
import { tagsStore } from "./data/tagsStore";
import { exportFields, noteMailto, noteMarkdown, notePrintPage, printInHiddenFrame } from "./detail/noteExport";
import { NoteBody } from "./detail/NoteBody";
import { transcriptLines } from "./detail/transcriptLines";
import { useAutoSave, type SaveState } from "./detail/useAutoSave";
import { formatDayMonth, formatHourMinute } from "./noteDates";
import { NoteQAView } from "./NoteQAView";
import { MIN_TRANSCRIPT_FOR_REGENERATION, NoteRegeneration } from "./NoteRegeneration";
import { NoteStatusBadge } from "./NoteStatusBadge";

export const HIGHLIGHT_MS = 2000;

type Tab = "note" | "transcript" | "qa";

export interface NoteDetailViewProps {
  note: Note;
  onBack: () => void;
  onDelete: (note: Note) => void;
  onDetach: (note: Note) => void;
  updateManualNote: (id: string, title: string, content: string, tags: string[], typeLabel?: string | null, createdAt?: number) => Promise<Note>;
  updateNote: (id: string, changes: NoteChanges) => Promise<Note>;
  refetch: () => Promise<void>;
}

/** The shown save state of two saves. */
export function combinedSaveState(a: SaveState, b: SaveState): SaveState {
  if (a === "saving" || b === "saving") return "saving";
  if (a === "error" || b === "error") return "error";
  return "saved";
}

/** Minutes typed into the duration field, as whole seconds (anything not a number: 0). */
export function minutesToSeconds(text: string): number {
  const minutes = Number(text);
  if (!Number.isFinite(minutes) || minutes < 0) return 0;
  return Math.round(minutes * 60);
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

function dateInputValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function timeInputValue(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

interface Fields {
  title: string;
  content: string;
  typeLabel: string;
  createdAt: number;
  tags: string[];
}

function sameFields(a: Fields, b: Fields): boolean {
  return a.title === b.title && a.content === b.content && a.typeLabel === b.typeLabel && a.createdAt === b.createdAt && a.tags.join(",") === b.tags.join(",");
}

function fieldsOf(note: Note): Fields {
  return { title: note.title, content: note.content, typeLabel: note.typeLabel ?? "", createdAt: note.createdAt, tags: splitTags(note.tags) };
}

export function NoteDetailView({ note, onBack, onDelete, onDetach, updateManualNote, updateNote, refetch }: NoteDetailViewProps) {
  const { t, language } = useTranslation();
  const tn = useCallback((key: string, english: string) => t("notes", key, english), [t]);
  const { showToast } = useToast();
  const auto = isAutomatic(note);

  const [tab, setTab] = useState<Tab>("note");
  const [fields, setFields] = useState<Fields>(() => fieldsOf(note));
  const [duration, setDuration] = useState<number>(note.duration ?? 0);
  const [regenerated, setRegenerated] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [labelOpen, setLabelOpen] = useState(false);
  const [labelText, setLabelText] = useState(note.typeLabel ?? "");
  const [timeOpen, setTimeOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);

  // Edits count by revision, so a stored change taken in from elsewhere
  // replaces the fields without being saved back as an edit of ours.
  const [revisionA, setRevisionA] = useState(0);
  const [revisionB, setRevisionB] = useState(0);
  const savedA = useRef(0);
  // What the last save sent: the stored note coming back with these values
  // is our own echo, not a change made elsewhere.
  const sentA = useRef<Fields | null>(null);
  const savedB = useRef(0);
  const latest = useRef({ fields, duration, regenerated, note });
  latest.current = { fields, duration, regenerated, note };

  const editA = (change: Partial<Fields>) => {
    // Kept at once too: an edit handed over as the view goes is saved from here.
    latest.current = { ...latest.current, fields: { ...latest.current.fields, ...change } };
    setFields((f) => ({ ...f, ...change }));
    setRevisionA((r) => r + 1);
  };

  const saveA = useCallback(async () => {
    const revision = revisionA;
    const { fields: f, regenerated: regen, note: current } = latest.current;
    const title = f.title.trim() || current.title;
    // A note is written only when it differs from the stored one: an edit
    // undone, or a body the editor only re-read, writes nothing.
    if (!regen && sameFields({ ...f, title }, fieldsOf(current))) {
      if (savedA.current < revision) savedA.current = revision;
      return;
    }
    sentA.current = { ...f, title };
    try {
      if (!isAutomatic(current)) {
        await updateManualNote(current.id, title, f.content, f.tags, f.typeLabel, f.createdAt);
      } else {
        await updateNote(current.id, {
          ...(regen ? { status: "ready" } : {}),
          title,
          content: f.content,
          tags: f.tags.join(","),
          typeLabel: f.typeLabel,
          createdAt: f.createdAt,
        });
      }
      if (savedA.current < revision) savedA.current = revision;
    } catch (error) {
      showToast(errorText(error) || tn("update_failed", "Error updating note"), "error");
      throw error;
    }
  }, [revisionA, updateManualNote, updateNote, showToast, tn]);

  const saveB = useCallback(async () => {
    const revision = revisionB;
    if (latest.current.duration === (latest.current.note.duration ?? 0)) {
      if (savedB.current < revision) savedB.current = revision;
      return;
    }
    try {
      await updateNote(latest.current.note.id, { duration: latest.current.duration });
      if (savedB.current < revision) savedB.current = revision;
    } catch (error) {
      showToast(errorText(error) || tn("update_failed", "Error updating note"), "error");
      throw error;
    }
  }, [revisionB, updateNote, showToast, tn]);

  // What the last save sent, or the stored note: an edit after it is unsaved.
  const unsavedA = () => {
    const { fields: f, note: current } = latest.current;
    return !sameFields({ ...f, title: f.title.trim() || current.title }, sentA.current ?? fieldsOf(current));
  };
  const stateA = useAutoSave(saveA, [revisionA], undefined, unsavedA);
  const stateB = useAutoSave(saveB, [revisionB]);
  const saveState = combinedSaveState(stateA, stateB);

  // A newer stored version of this note (another window's save, a finished
  // generation) replaces what the view shows, unless an edit of ours waits.
  useEffect(() => {
    const next = fieldsOf(note);
    const echo = sentA.current !== null && sameFields(sentA.current, next);
    if (revisionA === savedA.current && !echo) {
      setFields((f) => {
        return sameFields(f, next) ? f : next;
      });
      setLabelText(note.typeLabel ?? "");
    }
    if (revisionB === savedB.current) setDuration(note.duration ?? 0);
    // Only a change of the stored note triggers this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [note]);

  const editable = !(auto && (note.status === "generating" || note.status === "error") && !regenerated);
  const hasTranscript = auto && (note.transcript ?? "") !== "";
  const hasQa = auto && (note.qa ?? "") !== "";
  const lines = useMemo(() => transcriptLines(note.transcript ?? ""), [note.transcript]);

  const highlightTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (highlightTimer.current) clearTimeout(highlightTimer.current); }, []);
  const onCitation = useCallback(
    (seg: number) => {
      if (!hasTranscript) return;
      setTab("transcript");
      setHighlight(seg);
      if (highlightTimer.current) clearTimeout(highlightTimer.current);
      highlightTimer.current = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
      setTimeout(() => document.querySelector(`[data-transcript-line="${seg}"]`)?.scrollIntoView({ behavior: "smooth", block: "center" }), 0);
    },
    [hasTranscript],
  );

  const commitLabel = (text: string) => {
    setLabelOpen(false);
    const label = text.trim();
    const previous = fields.typeLabel;
    setLabelText(label);
    if (label === previous) return;
    if (label !== "") {
      try {
        tagsStore.createTag(label);
      } catch {
        // Only the colour is not remembered.
      }
    }
    let tags = fields.tags.filter((name) => previous === "" || name.toLowerCase() !== previous.toLowerCase());
    if (label !== "" && !tags.some((name) => name.toLowerCase() === label.toLowerCase())) tags = [...tags, label];
    editA({ typeLabel: label, tags });
  };

  const replaceSummary = (preview: SummaryPreview) => {
    setRegenerated(true);
    setTab("note");
    editA({ title: preview.title, content: sanitizeNoteHtml(preview.content) });
  };

  const applyAi = async (html: string) => {
    const clean = sanitizeNoteHtml(html);
    setFields((f) => ({ ...f, content: clean }));
    try {
      await updateNote(note.id, { content: clean });
      showToast(tn("improved_by_ai", "Note improved by AI"), "success");
      await refetch();
    } catch {
      showToast(tn("improve_failed", "Error improving note with AI"), "error");
    }
  };

  const current = exportFields(note, { title: fields.title, content: fields.content, createdAt: fields.createdAt, duration });
  const copy = async (text: string, ok: string, failed: string, format?: string) => {
    try {
      await navigator.clipboard.writeText(text);
      showToast(ok, "success");
      if (format) trackEvent("notes.exported", { format });
    } catch {
      showToast(failed, "error");
    }
  };
  const exportActions = {
    copyText: () =>
      void copy(
        tab === "transcript" ? (note.transcript ?? "") : tab === "qa" ? (note.qa ?? "") : fields.content,
        tn("copied", "Content copied to clipboard"),
        tn("copy_error", "Copy error"),
      ),
    copyMarkdown: () => void copy(noteMarkdown(current, language), tn("copied_markdown", "Note copied as Markdown"), tn("markdown_copy_error", "Markdown copy error"), "markdown"),
    pdf: () => {
      try {
        printInHiddenFrame(notePrintPage(current, language));
        trackEvent("notes.exported", { format: "pdf" });
      } catch {
        trackEvent("notes.export_failed", { format: "pdf", reason: "error" });
        showToast(tn("pdf_error", "PDF export error"), "error");
      }
    },
    email: async () => {
      try {
        await appInfoApi.openExternal(noteMailto(current, language));
        showToast(tn("mail_opened", "Mail app opened with note"), "success");
        trackEvent("notes.exported", { format: "email" });
      } catch {
        showToast(tn("email_error", "Email sending error"), "error");
      }
    },
  };

  const start = fields.createdAt;
  const timeLabel = duration > 0 ? `${formatHourMinute(start, language)} – ${formatHourMinute(start + duration * 1000, language)}` : tn("add_time", "Add time");
  const labelShown = fields.typeLabel !== "" ? fields.typeLabel : auto ? tn("meeting", "Meeting") : tn("manual", "Manual");
  const shownTags = fields.tags.map((name) => name.trim()).filter((name) => name !== "");
  const suggestions = labelOpen ? tagsStore.searchTags(labelText).slice(0, 5) : [];
  const pill = "flex items-center gap-1 rounded-full bg-white/5 px-2 py-0.5 text-[11px] hover:bg-white/10";
  const menuItem = "w-full rounded px-2 py-1 text-left hover:bg-white/10";

  return (
    <div className="relative flex min-h-0 flex-1 flex-col gap-2 p-4" data-testid="note-detail-view" data-note-id={note.id}>
      <div className="flex items-center gap-2">
        <button type="button" className="text-xs opacity-70 hover:opacity-100" data-testid="detail-back" onClick={onBack}>
          {tn("back_to_list", "← Back to list")}
        </button>
        <span className="flex-1" />
        <span className="text-[11px] opacity-60" data-testid="save-state" data-state={saveState}>
          {saveState === "saving" ? tn("saving", "Saving…") : saveState === "error" ? tn("save_error", "Error saving note") : tn("saved", "Note saved")}
        </span>
        <div className="relative">
          <button type="button" className={pill} data-testid="export-open" onClick={() => setExportOpen((o) => !o)}>
            <Download size={11} />
            {tn("export", "Export")}
          </button>
          {exportOpen && (
            // Any item's click (the keyboard's too) closes the menu.
            <div role="presentation" className="absolute right-0 top-full z-30 mt-1 w-48 rounded-md border border-white/10 bg-neutral-900 p-1 text-xs shadow-xl" onClick={() => setExportOpen(false)} data-testid="export-menu">
              <button type="button" className={menuItem} onClick={exportActions.copyText}>{tn("copy_text", "Copy text")}</button>
              <button type="button" className={menuItem} onClick={exportActions.copyMarkdown}>{tn("copy_markdown", "Copy as Markdown")}</button>
              <button type="button" className={menuItem} onClick={exportActions.pdf}>{tn("export_pdf", "Export as PDF")}</button>
              <button type="button" className={menuItem} onClick={() => void exportActions.email()}>{tn("send_email", "Send by email")}</button>
            </div>
          )}
        </div>
        <button type="button" title={tn("detach", "Detach this note in a separate window")} aria-label={tn("detach", "Detach this note in a separate window")} className="rounded p-1 hover:bg-white/10" onClick={() => onDetach(note)}>
          <ExternalLink size={13} />
        </button>
        <button type="button" title={tn("delete", "Delete")} aria-label={tn("delete", "Delete")} className="rounded p-1 text-red-300 hover:bg-white/10" onClick={() => onDelete(note)}>
          <Trash2 size={13} />
        </button>
      </div>

      <input
        value={fields.title}
        disabled={!editable}
        placeholder={tn("note_title", "Note title")}
        className="bg-transparent text-xl font-semibold outline-none disabled:opacity-60"
        data-testid="detail-title"
        onChange={(event) => editA({ title: event.target.value })}
      />

      <div className="flex flex-wrap items-center gap-2">
        {auto && <NoteStatusBadge status={note.status} />}
        <div className="relative">
          <button type="button" title={tn("note_type", "Note type")} className={pill} onClick={() => setLabelOpen(true)}>
            <Tag size={11} />
            {labelShown}
          </button>
          {labelOpen && (
            <div className="absolute left-0 top-full z-30 mt-1 w-52 rounded-md border border-white/10 bg-neutral-900 p-1 text-xs shadow-xl">
              <input
                // eslint-disable-next-line jsx-a11y/no-autofocus -- the field the user's press on the label just opened
                autoFocus
                value={labelText}
                placeholder={auto ? tn("meeting", "Meeting") : tn("manual", "Manual")}
                className="w-full rounded bg-white/5 px-2 py-1 outline-none"
                onChange={(event) => setLabelText(event.target.value)}
                onBlur={(event) => { if (!event.currentTarget.parentElement?.contains(event.relatedTarget)) commitLabel(labelText); }}
                onKeyDown={(event) => event.key === "Enter" && commitLabel(labelText)}
              />
              {suggestions.map((tag) => (
                <button key={tag.id} type="button" className={menuItem} onMouseDown={(event) => event.preventDefault()} onClick={() => commitLabel(tag.name)}>
                  {tag.name}
                </button>
              ))}
              {fields.typeLabel !== "" && (
                <button type="button" className={menuItem} onMouseDown={(event) => event.preventDefault()} onClick={() => commitLabel("")}>
                  {tn("reset_default", "Reset to default")}
                </button>
              )}
            </div>
          )}
        </div>
        <label title={tn("date", "Date")} className={`${pill} relative cursor-pointer`}>
          <Calendar size={11} />
          {formatDayMonth(fields.createdAt, language)}
          <input
            type="date"
            className="absolute inset-0 cursor-pointer opacity-0"
            value={dateInputValue(fields.createdAt)}
            onChange={(event) => {
              const [y, m, d] = event.target.value.split("-").map(Number);
              if (!y || !m || !d) return;
              const next = new Date(fields.createdAt);
              next.setFullYear(y, m - 1, d);
              editA({ createdAt: next.getTime() });
            }}
          />
        </label>
        <div className="relative">
          <button type="button" title={tn("time", "Time")} className={pill} data-testid="time-pill" onClick={() => setTimeOpen((o) => !o)}>
            <Clock size={11} />
            {timeLabel}
          </button>
          {timeOpen && (
            <div className="absolute left-0 top-full z-30 mt-1 flex w-52 flex-col gap-2 rounded-md border border-white/10 bg-neutral-900 p-2 text-xs shadow-xl">
              <label className="flex items-center justify-between gap-2">
                {tn("start", "Start")}
                <input
                  type="time"
                  className="rounded bg-white/5 px-1"
                  value={timeInputValue(fields.createdAt)}
                  onChange={(event) => {
                    const [h, min] = event.target.value.split(":").map(Number);
                    if (!Number.isFinite(h) || !Number.isFinite(min)) return;
                    const next = new Date(fields.createdAt);
                    next.setHours(h, min, 0, 0);
                    editA({ createdAt: next.getTime() });
                  }}
                />
              </label>
              <label className="flex items-center justify-between gap-2">
                {tn("duration_min", "Duration (min)")}
                <input
                  type="number"
                  min={0}
                  className="w-20 rounded bg-white/5 px-1"
                  data-testid="duration-input"
                  value={Math.round(duration / 60)}
                  onChange={(event) => {
                    setDuration(minutesToSeconds(event.target.value));
                    setRevisionB((r) => r + 1);
                  }}
                />
              </label>
            </div>
          )}
        </div>
        {shownTags.length > 0 && (
          <ul className="flex flex-wrap items-center gap-1" aria-label={tn("tags", "Tags")} data-testid="detail-tags">
            {shownTags.map((name, index) => (
              <li key={index} className="rounded bg-white/10 px-1.5 py-0.5 text-[11px] opacity-80">
                #{name}
              </li>
            ))}
          </ul>
        )}
      </div>

      {(hasTranscript || hasQa) && (
        <div className="flex gap-1 border-b border-white/10 text-xs" role="tablist">
          {(["note", ...(hasTranscript ? ["transcript"] : []), ...(hasQa ? ["qa"] : [])] as Tab[]).map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              data-testid={`tab-${name}`}
              className={`px-3 py-1 ${tab === name ? "border-b-2 border-blue-400" : "opacity-60"}`}
              onClick={() => setTab(name)}
            >
              {name === "note" ? tn("tab_note", "Note") : name === "transcript" ? tn("tab_transcript", "Transcript") : tn("tab_qa", "Q&A")}
            </button>
          ))}
        </div>
      )}

      {auto && note.transcript && note.transcript.trim().length >= MIN_TRANSCRIPT_FOR_REGENERATION && note.status !== "generating" && tab === "note" && (
        <NoteRegeneration noteId={note.id} disabled={saveState !== "saved"} onReplace={replaceSummary} />
      )}

      <div className="min-h-0 flex-1 overflow-y-auto">
        {tab === "note" &&
          (editable ? (
            <NoteBody html={fields.content} onChange={(html) => editA({ content: html })} onCitationClick={onCitation} citationLabel={tn("view_passage", "View passage")} />
          ) : note.status === "generating" ? (
            <div className="flex flex-col gap-2 p-2 text-sm">
              <NoteStatusBadge status="generating" />
              <p className="opacity-70">{tn("generating_content", "Generating content, this may take a few seconds...")}</p>
              <span className="h-2 w-2/3 animate-pulse rounded bg-white/10" />
            </div>
          ) : (
            <div className="flex flex-col gap-2 p-2 text-sm">
              <NoteStatusBadge status="error" />
              <p className="opacity-70">{tn("generation_error", "Generation error")}</p>
            </div>
          ))}
        {tab === "transcript" && (
          <div className="space-y-0.5 text-sm" data-testid="transcript">
            <p className="mb-2 text-[10px] uppercase opacity-60">{tn("raw_transcript", "Raw transcript")}</p>
            {lines.map((line) => (
              <div key={line.index} data-transcript-line={line.index} className={`flex gap-2 rounded px-1 ${highlight === line.index ? "kiru-transcript-line-highlight" : ""}`}>
                <span className="w-6 shrink-0 pt-0.5 text-right text-[10px] tabular-nums opacity-40" aria-hidden>{line.index}</span>
                {line.speaker !== null && (
                  <span className="shrink-0 pt-0.5 text-[11px] font-semibold opacity-70">
                    {line.speaker === "user" ? t("notes_automatic", "you", "You") : t("notes_automatic", "remote", "Other side")}
                  </span>
                )}
                <span className="min-w-0 whitespace-pre-wrap break-words">{line.text}</span>
              </div>
            ))}
          </div>
        )}
        {tab === "qa" && (
          <div className="space-y-2">
            <p className="text-[10px] uppercase opacity-60">{tn("qa_heading", "Detected questions and Kiru answers")}</p>
            <NoteQAView qa={note.qa ?? ""} />
          </div>
        )}
      </div>

      {!auto && (
        <NoteChatCorner t={t} noteHtml={fields.content} onApply={(html) => void applyAi(html)} className="bottom-4 right-4" panelWidth="w-[380px]" />
      )}
    </div>
  );
}
