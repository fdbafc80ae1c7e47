import { Archive, ExternalLink, FileText, Loader2, MoreHorizontal, Star, Trash2 } from "lucide-react";
import { memo, Suspense, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { NoteSummary } from "../../../../lib/api/notesApi";
import type { HeldPreview } from "../data/notePreviews";
import { useTranslation } from "../../../../i18n";
import { preloadableView } from "../../../common/preloadableView";
import { isAutomatic, splitTags, tileTitle } from "../data/notesFilters";
import { formatCardDate, formatDayMonth } from "../noteDates";
import { NoteStatusBadge } from "../NoteStatusBadge";

// A card's body draws the note through the editor's document model: that
// code loads apart, so the tiles and the list's first frame do not wait for it.
const loadCardPreview = () => import("./NoteCardPreview");
const cardPreview = preloadableView(loadCardPreview, (m) => m.NoteCardPreview);
const transcriptPreview = preloadableView(loadCardPreview, (m) => m.TranscriptPreview);
const NoteCardPreview = cardPreview.View;
const TranscriptPreview = transcriptPreview.View;
/** Loads the cards' bodies ahead of the first card. */
export const preloadCardPreview = () => Promise.all([cardPreview.preload(), transcriptPreview.preload()]).then(() => {});

/** Enter on a control inside a row or card is the control's, not the row's. */
function stopEnter(event: KeyboardEvent): void {
  if (event.key === "Enter") event.stopPropagation();
}

export type NoteLayout = "tiles" | "cards";

export interface NoteItemActions {
  onOpen: (note: NoteSummary) => void;
  onToggleFavorite: (note: NoteSummary) => void;
  onToggleArchive: (note: NoteSummary) => void;
  onDelete: (note: NoteSummary) => void;
  onDetach: (note: NoteSummary) => void;
}

function NoteMenu({ note, tile, actions }: { note: NoteSummary; tile: boolean } & { actions: NoteItemActions }) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  // Cards skip painting what lies outside them (content-visibility), so the
  // menu is drawn on the page's body, under its button.
  const [open, setOpen] = useState<{ top: number; right: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!box.current?.contains(target) && !menu.current?.contains(target)) setOpen(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  const run = (action: (n: NoteSummary) => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    setOpen(null);
    action(note);
  };
  const item = "flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-white/10";
  return (
    // Neither clicks nor keys (Enter on the button or an item) reach the card, which would open the note.
    <div ref={box} role="presentation" className="relative" onClick={(event) => event.stopPropagation()} onKeyDown={stopEnter}>
      <button
        type="button"
        title={tn("more_actions", "More actions")}
        aria-label={tn("more_actions", "More actions")}
        className="rounded p-0.5 opacity-70 hover:bg-white/10 hover:opacity-100"
        onClick={(event) => {
          const rect = event.currentTarget.getBoundingClientRect();
          setOpen((o) => (o ? null : { top: rect.bottom + 4, right: Math.max(4, window.innerWidth - rect.right) }));
        }}
      >
        <MoreHorizontal size={14} />
      </button>
      {open &&
        createPortal(
        <div
          ref={menu}
          role="menu"
          tabIndex={-1}
          className="fixed z-50 w-56 rounded-md border border-white/10 bg-neutral-900 p-1 text-xs text-white shadow-xl"
          style={{ top: open.top, right: open.right }}
          onClick={(event) => event.stopPropagation()}
          onKeyDown={stopEnter}
        >
          <button type="button" role="menuitem" className={item} onClick={run(actions.onToggleFavorite)}>
            <Star size={12} />
            {note.favorite ? tn("remove_favorite", "Remove from favorites") : tn("add_favorite", "Add to favorites")}
          </button>
          {tile && (
            <button type="button" role="menuitem" className={item} onClick={run(actions.onDetach)}>
              <ExternalLink size={12} />
              {tn("detach", "Detach this note in a separate window")}
            </button>
          )}
          <button type="button" role="menuitem" className={item} onClick={run(actions.onToggleArchive)}>
            <Archive size={12} />
            {note.archived ? tn("unarchive", "Unarchive") : tn("archive", "Archive")}
          </button>
          <button type="button" role="menuitem" className={`${item} text-red-300`} onClick={run(actions.onDelete)}>
            <Trash2 size={12} />
            {tn("delete", "Delete")}
          </button>
        </div>,
          document.body,
        )}
    </div>
  );
}

function dragStart(note: NoteSummary) {
  return (event: React.DragEvent) => {
    event.dataTransfer.setData("text/plain", note.id);
    event.dataTransfer.effectAllowed = "move";
  };
}

/** What a tile and a card share: opened by click or Enter, dragged onto folders, found by id and title. */
function itemProps(note: NoteSummary, actions: NoteItemActions) {
  return {
    role: "button",
    tabIndex: 0,
    draggable: true,
    onDragStart: dragStart(note),
    onClick: () => actions.onOpen(note),
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === "Enter") actions.onOpen(note);
    },
    "data-note-id": note.id,
    "data-note-title": note.title,
  } as const;
}

export const NoteTile = memo(function NoteTile({ note, actions }: { note: NoteSummary; actions: NoteItemActions }) {
  const { t, language } = useTranslation();
  const auto = isAutomatic(note);
  return (
    <div
      {...itemProps(note, actions)}
      className="kiru-note-item group relative flex cursor-pointer flex-col items-center gap-1 rounded-lg p-2 text-center hover:bg-white/5"
      data-testid="note-tile"
    >
      <div className="relative">
        <FileText size={36} className="opacity-80" />
        {note.favorite && <Star size={12} className="absolute -right-1 -top-1 fill-yellow-400 text-yellow-400" />}
        {auto && note.status === "generating" && <Loader2 size={12} className="absolute -bottom-1 -right-1 animate-spin text-blue-300" />}
        {auto && note.status === "error" && (
          <span title={t("notes", "status_error", "Error")} className="absolute -bottom-0.5 -right-0.5 h-2 w-2 rounded-full bg-red-500" />
        )}
      </div>
      <span className="line-clamp-2 w-full text-[11px] leading-snug">{tileTitle(note.title)}</span>
      <span className="text-[10px] opacity-60">{formatDayMonth(note.createdAt, language)}</span>
      <div className="absolute right-1 top-1 opacity-40 group-hover:opacity-100 focus-within:opacity-100">
        <NoteMenu note={note} tile actions={actions} />
      </div>
    </div>
  );
});

/** A card; `preview` undefined while it is on its way (the body stays blank). */
export const NoteCard = memo(function NoteCard({
  note,
  preview,
  actions,
}: {
  note: NoteSummary;
  preview: HeldPreview;
  actions: NoteItemActions;
}) {
  const { t, language } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const auto = isAutomatic(note);
  const tags = auto ? [] : splitTags(note.tags).map((name) => name.trim()).filter((name) => name !== "");
  let body;
  if (auto && note.status === "generating") {
    body = (
      <div className="flex flex-col gap-2 p-1 text-xs opacity-80">
        <span className="flex items-center gap-2">
          <Loader2 size={12} className="animate-spin" />
          {tn("generating_note", "Generating your note...")}
        </span>
        {[0, 1, 2].map((i) => (
          <span key={i} className="h-2 animate-pulse rounded bg-white/10" style={{ width: `${90 - i * 20}%` }} />
        ))}
      </div>
    );
  } else if (preview === undefined) {
    body = null;
  } else if (preview?.previewOf === "content" && preview.preview !== null) {
    body = <NoteCardPreview html={preview.preview} />;
  } else if (preview?.previewOf === "transcript" && preview.preview !== null) {
    body = <TranscriptPreview text={preview.preview} />;
  } else {
    body = <p className="text-xs opacity-60">{tn("no_preview", "No preview available")}</p>;
  }
  return (
    <div
      {...itemProps(note, actions)}
      className="kiru-note-item flex h-[250px] cursor-pointer flex-col rounded-xl border border-white/10 bg-white/[0.03] p-3 hover:border-white/20"
      data-testid="note-card"
    >
      <div className="flex items-start gap-2">
        <span className="line-clamp-2 flex-1 text-sm font-medium">{tileTitle(note.title)}</span>
        {note.favorite && <Star size={12} className="mt-1 shrink-0 fill-yellow-400 text-yellow-400" />}
        {auto && note.status !== "ready" && <NoteStatusBadge status={note.status} />}
      </div>
      <div className="relative mt-2 min-h-0 flex-1 overflow-hidden">
        <Suspense fallback={null}>{body}</Suspense>
        <div className="pointer-events-none absolute inset-x-0 bottom-0 h-10 bg-gradient-to-t from-neutral-950 to-transparent" />
      </div>
      <div className="mt-2 flex items-center gap-2 text-[10px] opacity-70">
        <span>{formatCardDate(note.createdAt, language)}</span>
        {tags.slice(0, 2).map((name) => (
          <span key={name} className="rounded bg-white/10 px-1">#{name}</span>
        ))}
        {tags.length > 2 && <span>+{tags.length - 2}</span>}
        <span className="flex-1" />
        <button
          type="button"
          title={tn("detach", "Detach this note in a separate window")}
          aria-label={tn("detach", "Detach this note in a separate window")}
          className="rounded p-0.5 hover:bg-white/10"
          onClick={(event) => {
            event.stopPropagation();
            actions.onDetach(note);
          }}
        >
          <ExternalLink size={12} />
        </button>
        <NoteMenu note={note} tile={false} actions={actions} />
      </div>
    </div>
  );
});
