import { Suspense, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { preloadableView } from "../../common/preloadableView";
import { ImportNotesModal } from "../../layout/modals/ImportNotesModal";
import { useTranslation } from "../../../i18n";
import { notesApi, type Note, type NoteSummary } from "../../../lib/api/notesApi";
import { notesService, type NoteChanges } from "../../../lib/api/notesService";
import { windowApi } from "../../../lib/api/windowApi";
import { logger } from "../../../lib/logger";
import { errorText } from "../../../lib/errors";
import { filtersForSelection, isAutomatic, selectionOf, sidebarTags, type NoteTag, type SidebarSelection } from "./data/notesFilters";
import { afterNextPaint } from "./data/afterPaint";
import { useNotesData } from "./data/useNotesData";
import { useOpenNote } from "./detail/useOpenNote";
import { preloadCardPreview, type NoteItemActions } from "./NoteListView/NoteCard";
import { NotesListView } from "./NoteListView/NotesListView";
import { NotesSidebar } from "./NotesSidebar";

type PanelView = "list" | "detail" | "create";

// The views the list's first frame does not show (the editor and the
// Markdown renderer are most of the window's code) load apart, and as soon
// as the list is shown and the page is idle, so opening a note finds them.
// Their loading holds the page for tens of milliseconds: it waits until the
// keys stop, so the search typed at once is not held behind it.
// The import dialog is small and stays in the window's own code.
const detailView = preloadableView(() => import("./NoteDetailView"), (m) => m.NoteDetailView);
const createView = preloadableView(() => import("./NoteCreateView"), (m) => m.NoteCreateView);
const NoteDetailView = detailView.View;
const NoteCreateView = createView.View;
const PRELOAD_LATEST_MS = 500;
/** How long after the last key pressed the page counts as quiet again. */
const PRELOAD_AFTER_KEYS_MS = 600;

function preloadViews(): () => void {
  let lastKey = -Infinity;
  const onKey = () => {
    lastKey = performance.now();
  };
  window.addEventListener("keydown", onKey, { capture: true });
  let cancelWait = () => {};
  const load = () => {
    const quietIn = lastKey + PRELOAD_AFTER_KEYS_MS - performance.now();
    if (quietIn > 0) {
      const timer = setTimeout(() => (cancelWait = whenIdle(load)), quietIn);
      cancelWait = () => clearTimeout(timer);
      return;
    }
    window.removeEventListener("keydown", onKey, { capture: true });
    for (const preload of [detailView.preload, createView.preload, preloadCardPreview]) void preload();
  };
  cancelWait = whenIdle(load);
  return () => {
    window.removeEventListener("keydown", onKey, { capture: true });
    cancelWait();
  };
}

/** Runs `fn` once the page is idle, or after PRELOAD_LATEST_MS at the latest; returns what cancels it. */
function whenIdle(fn: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(fn, { timeout: PRELOAD_LATEST_MS });
    return () => window.cancelIdleCallback(id);
  }
  const timer = setTimeout(fn, PRELOAD_LATEST_MS);
  return () => clearTimeout(timer);
}

/** Has the store's search ready for the first letter typed (see notesService.prepareSearch). */
function prepareSearch(): void {
  notesService.prepareSearch().catch((error: unknown) => logger.warn("Notes search not readied", { error: errorText(error) }));
}

const NO_NOTES: NoteSummary[] = [];

/** False until a frame drawn while `ready` holds has been painted; true from then on. */
function usePaintedOnce(ready: boolean): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => (ready && !painted ? afterNextPaint(() => setPainted(true)) : undefined), [ready, painted]);
  return painted;
}

export const DETACHED_NOTE_SIZE = { width: 600, height: 700 };

function ConfirmDelete({ count, onCancel, onConfirm }: { count: number; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const many = count > 1;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" role="alertdialog" aria-modal="true" data-testid="delete-confirm">
      <div className="w-[360px] rounded-xl border border-white/10 bg-neutral-900 p-4 text-sm shadow-2xl">
        <h2 className="font-semibold">{many ? tn("delete_many_title", "Delete {n} notes?").replace("{n}", String(count)) : tn("delete_title", "Delete Note?")}</h2>
        <p className="mt-2 text-xs opacity-70">
          {many
            ? tn("delete_many_text", "These notes will be permanently deleted. This action cannot be undone.")
            : tn("delete_text", "This note will be permanently deleted. This action cannot be undone.")}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-md bg-white/10 px-3 py-1 text-xs" onClick={onCancel}>
            {tn("cancel", "Cancel")}
          </button>
          <button type="button" className="ink-fixed rounded-md bg-red-600 px-3 py-1 text-xs text-white" data-testid="delete-confirm-button" onClick={onConfirm}>
            {tn("delete", "Delete")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Popups that Escape belongs to while they are open. */
const OPEN_POPUP = "[role=menu], [aria-modal=true], [data-notes-popup]";

function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
}

/** Hides the notes window; the page keeps its state for the next opening. */
function closeWindow(): void {
  windowApi.closeNotesWindow().catch((error: unknown) => logger.warn("Failed to close the notes window", { error: errorText(error) }));
}

function detach(note: Pick<Note, "id" | "title">): void {
  windowApi
    .openDetachedNoteWindow(note.id, note.title, DETACHED_NOTE_SIZE.width, DETACHED_NOTE_SIZE.height)
    .catch((error: unknown) => logger.warn("Failed to detach the note", { error: errorText(error) }));
}

export function NotesPanel() {
  const { t } = useTranslation();
  const tn = useCallback((key: string, english: string) => t("notes", key, english), [t]);
  const { showToast } = useToast();
  const data = useNotesData();
  const listLoaded = !data.isLoading;
  useEffect(() => (listLoaded ? preloadViews() : undefined), [listLoaded]);
  useEffect(() => (listLoaded ? afterNextPaint(prepareSearch) : undefined), [listLoaded]);
  const { filters, setFilters, refetch } = data;
  const [view, setView] = useState<PanelView>("list");
  const [openId, setOpenId] = useState<string | null>(null);
  const [confirmIds, setConfirmIds] = useState<string[] | null>(null);
  const deleting = useRef(false);
  const [importOpen, setImportOpen] = useState(false);
  const toastRef = useRef({ showToast, tn });
  toastRef.current = { showToast, tn };

  useEffect(() => {
    const stops = [
      notesApi.onNoteCreated((note) => {
        if (isAutomatic(note)) toastRef.current.showToast(toastRef.current.tn("note_generated", "Note generated"), "success");
        void refetch();
      }),
      notesApi.onNoteUpdated((note) => {
        if (note?.status === "error") toastRef.current.showToast(toastRef.current.tn("generation_error", "Generation error"), "error");
      }),
    ].map((p) =>
      p.catch((error: unknown) => {
        logger.warn("Notes panel live updates unavailable", { error: errorText(error) });
        return () => {};
      }),
    );
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [refetch]);

  // Escape in the list hides the window, as the close button does; a dialog,
  // an open menu or a field being typed in keeps it for itself.
  const listShown = view === "list" && confirmIds === null && !importOpen;
  useEffect(() => {
    if (!listShown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || isTypingTarget(event.target) || document.querySelector(OPEN_POPUP)) return;
      event.preventDefault();
      closeWindow();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [listShown]);

  const selection: SidebarSelection | null = filters.folderId === null ? selectionOf(filters) : null;
  const folderName = data.folders.find((f) => f.id === filters.folderId)?.name;
  // The sidebar's tag counts go over the whole library: the grid's first rows
  // are drawn and painted without waiting for them, which follow in a
  // deferred render of their own.
  const listPainted = usePaintedOnce(listLoaded);
  const countedNotes = useDeferredValue(listPainted ? data.notes : NO_NOTES, NO_NOTES);
  const tags = useMemo(() => sidebarTags(countedNotes, data.tags), [countedNotes, data.tags]);

  const toList = useCallback(() => {
    setView("list");
    setOpenId(null);
  }, []);

  const askDelete = (ids: string[]) => {
    if (confirmIds !== null || deleting.current) return;
    setConfirmIds(ids);
  };

  const confirmDelete = async () => {
    const ids = confirmIds ?? [];
    setConfirmIds(null);
    deleting.current = true;
    if (openId !== null && ids.includes(openId)) toList();
    const results = await Promise.allSettled(ids.map((id) => data.deleteNote(id)));
    deleting.current = false;
    if (results.some((r) => r.status === "rejected")) showToast(tn("delete_failed", "Error deleting note"), "error");
  };

  // One set of item actions for the window's life, reading the current
  // state when run: the grid's tiles and cards are drawn again only when
  // their note changes, not on every keystroke of the search.
  const latest = useRef({ updateNote: data.updateNote, showToast, askDelete });
  latest.current = { updateNote: data.updateNote, showToast, askDelete };
  const actions = useMemo<NoteItemActions>(() => {
    const toggle = (id: string, changes: NoteChanges) =>
      void latest.current.updateNote(id, changes).catch((e: unknown) => latest.current.showToast(errorText(e), "error"));
    return {
      onOpen: (note) => {
        setOpenId(note.id);
        setView("detail");
      },
      onToggleFavorite: (note) => toggle(note.id, { favorite: !note.favorite }),
      onToggleArchive: (note) => toggle(note.id, { archived: !note.archived }),
      onDelete: (note) => latest.current.askDelete([note.id]),
      onDetach: detach,
    };
  }, []);

  // The sidebar's handlers, made once: the sidebar is drawn again when what
  // it shows changes, not on every keystroke of the search.
  const { createFolder, renameFolder, deleteFolder, moveNoteToFolder } = data;
  const sidebarActions = useMemo(() => {
    const failed = (e: unknown) => showToast(errorText(e), "error");
    return {
      onSelect: (s: SidebarSelection) => {
        setFilters((f) => ({ ...f, ...filtersForSelection(s) }));
        toList();
      },
      onSelectFolder: (id: string) => {
        setFilters((f) => ({ ...f, folderId: id }));
        toList();
      },
      onCreateFolder: (name: string) => void createFolder(name).catch(failed),
      onRenameFolder: (id: string, name: string) => void renameFolder(id, name).catch(failed),
      onDeleteFolder: (id: string) => void deleteFolder(id).catch(failed),
      onDropNote: (noteId: string, folderId: string) => void moveNoteToFolder(noteId, folderId).catch(failed),
      onToggleTag: (name: string) => setFilters((f) => ({ ...f, tag: f.tag?.toLowerCase() === name.toLowerCase() ? null : name })),
    };
  }, [setFilters, toList, showToast, createFolder, renameFolder, deleteFolder, moveNoteToFolder]);

  // The filters bar's tag handlers, made once: it is drawn again when what it
  // shows changes, not when a search answer comes.
  const { createTag, deleteTag } = data;
  const onCreateTag = useCallback(
    (name: string) => void createTag(name).catch((e: unknown) => showToast(errorText(e), "error")),
    [createTag, showToast],
  );
  const onDeleteTag = useCallback(
    (tag: NoteTag) => {
      setFilters((f) => (f.tag?.toLowerCase() === tag.name.toLowerCase() ? { ...f, tag: null } : f));
      void deleteTag(tag.id).catch((e: unknown) => showToast(errorText(e), "error"));
    },
    [setFilters, deleteTag, showToast],
  );

  // Shown while the note is listed: one deleted elsewhere leaves the area empty.
  const listed = openId === null ? null : data.getById(openId);
  const { note: fullNote, adopt } = useOpenNote(listed === null ? null : openId);
  const openNote = listed === null ? null : fullNote;
  const { updateManualNote: saveFields, updateNote: saveChanges } = data;
  const updateManualNote = useCallback<typeof saveFields>(
    async (...args) => {
      const saved = await saveFields(...args);
      adopt(saved);
      return saved;
    },
    [saveFields, adopt],
  );
  const updateNote = useCallback<typeof saveChanges>(
    async (...args) => {
      const saved = await saveChanges(...args);
      adopt(saved);
      return saved;
    },
    [saveChanges, adopt],
  );

  return (
    <div className="flex h-full min-h-0 text-white" data-testid="notes-panel">
      <NotesSidebar
        onClose={closeWindow}
        selection={selection}
        folders={data.folders}
        folderId={filters.folderId}
        tags={tags}
        activeTag={filters.tag}
        {...sidebarActions}
      />
      <main className="flex min-h-0 min-w-0 flex-1 flex-col">
        {view === "list" && (
          <NotesListView
            notes={data.filteredNotes}
            searchedQuery={data.searchedQuery}
            allCount={data.notes.length}
            isLoading={data.isLoading}
            loadError={data.loadError}
            onRetry={() => void refetch()}
            filters={filters}
            setFilters={setFilters}
            selection={selection}
            folderName={folderName}
            tags={data.tags}
            onCreateTag={onCreateTag}
            onDeleteTag={onDeleteTag}
            actions={actions}
            onCreate={() => setView("create")}
            onImport={() => setImportOpen(true)}
            onOpenListen={() => void windowApi.openListenWindow().catch((e: unknown) => logger.warn("Failed to open Listen", { error: errorText(e) }))}
          />
        )}
        <Suspense fallback={null}>
        {view === "detail" && openNote && (
          <DetailWithEscape onEscape={toList}>
            <NoteDetailView
              key={openNote.id}
              note={openNote}
              onBack={toList}
              onDelete={(note) => askDelete([note.id])}
              onDetach={detach}
              updateManualNote={updateManualNote}
              updateNote={updateNote}
              refetch={refetch}
            />
          </DetailWithEscape>
        )}
        {view === "create" && (
          <NoteCreateView
            tags={data.tags}
            onCreate={data.createManualNote}
            onDone={toList}
            onCancel={toList}
          />
        )}
        </Suspense>
      </main>
      {importOpen && <ImportNotesModal onClose={() => setImportOpen(false)} onImported={() => void refetch()} />}
      {confirmIds !== null && <ConfirmDelete count={confirmIds.length} onCancel={() => setConfirmIds(null)} onConfirm={() => void confirmDelete()} />}
    </div>
  );
}

function DetailWithEscape({ onEscape, children }: { onEscape: () => void; children: React.ReactNode }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onEscape();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onEscape]);
  return <>{children}</>;
}
