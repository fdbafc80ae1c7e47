import { Archive, Bot, Folder as FolderIcon, FolderPlus, Layers, PenLine, Star, X } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import type { Folder } from "../../../lib/api/foldersApi";
import { useTranslation } from "../../../i18n";
import type { SidebarSelection, SidebarTag } from "./data/notesFilters";

export interface NotesSidebarProps {
  /** Hides the window. */
  onClose: () => void;
  selection: SidebarSelection | null;
  onSelect: (selection: SidebarSelection) => void;
  folders: Folder[];
  folderId: string | null;
  onSelectFolder: (id: string) => void;
  onCreateFolder: (name: string) => void;
  onRenameFolder: (id: string, name: string) => void;
  onDeleteFolder: (id: string) => void;
  onDropNote: (noteId: string, folderId: string) => void;
  tags: SidebarTag[];
  activeTag: string | null;
  onToggleTag: (name: string) => void;
}

function FolderRow({
  folder,
  selected,
  onSelect,
  onRename,
  onDelete,
  onDropNote,
}: {
  folder: Folder;
  selected: boolean;
  onSelect: () => void;
  onRename: (name: string) => void;
  onDelete: () => void;
  onDropNote: (noteId: string) => void;
}) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [menu, setMenu] = useState(false);
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(folder.name);
  // Enter and leave fire for every nested element; counting them keeps the
  // highlight until the pointer really leaves the row.
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  const save = () => {
    setEditing(false);
    const trimmed = name.trim();
    if (trimmed !== "" && trimmed !== folder.name) onRename(trimmed);
    else setName(folder.name);
  };

  return (
    <div
      ref={box}
      className={`group relative flex items-center gap-2 rounded-md px-2 py-1 text-xs ${selected ? "bg-white/15" : "hover:bg-white/5"} ${over ? "animate-pulse ring-1 ring-blue-400" : ""}`}
      data-testid="folder-row"
      data-folder-id={folder.id}
      onDragEnter={(event) => {
        event.preventDefault();
        depth.current += 1;
        setOver(true);
      }}
      onDragOver={(event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = "move";
      }}
      onDragLeave={() => {
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setOver(false);
      }}
      onDrop={(event) => {
        event.preventDefault();
        depth.current = 0;
        setOver(false);
        const noteId = event.dataTransfer.getData("text/plain");
        if (noteId !== "") onDropNote(noteId);
      }}
    >
      <FolderIcon size={12} className="shrink-0 opacity-70" />
      {editing ? (
        <input
          // eslint-disable-next-line jsx-a11y/no-autofocus -- the field the user's Rename just opened
          autoFocus
          value={name}
          className="min-w-0 flex-1 rounded bg-white/10 px-1 outline-none"
          onChange={(event) => setName(event.target.value)}
          onBlur={save}
          onKeyDown={(event) => {
            if (event.key === "Enter") save();
            if (event.key === "Escape") {
              setName(folder.name);
              setEditing(false);
            }
          }}
        />
      ) : (
        <button type="button" className="min-w-0 flex-1 truncate text-left" onClick={onSelect}>
          {folder.name}
        </button>
      )}
      <button
        type="button"
        title={tn("more_actions", "More actions")}
        aria-label={tn("more_actions", "More actions")}
        aria-expanded={menu}
        data-testid="folder-menu-button"
        // Shown on hover, to the keyboard, and while the folder is chosen or its menu open.
        className={`rounded px-0.5 hover:bg-white/10 focus-visible:opacity-100 ${selected || menu ? "opacity-70" : "opacity-0 group-hover:opacity-70"}`}
        onClick={() => setMenu((m) => !m)}
      >
        ···
      </button>
      {menu && (
        <div role="menu" className="absolute right-0 top-full z-30 mt-1 w-32 rounded-md border border-white/10 bg-neutral-900 p-1 shadow-xl">
          <button type="button" role="menuitem" className="w-full rounded px-2 py-1 text-left hover:bg-white/10" onClick={() => { setMenu(false); setEditing(true); }}>
            {tn("rename", "Rename")}
          </button>
          <button type="button" role="menuitem" className="w-full rounded px-2 py-1 text-left text-red-300 hover:bg-white/10" onClick={() => { setMenu(false); onDelete(); }}>
            {tn("delete", "Delete")}
          </button>
        </div>
      )}
    </div>
  );
}

export const NotesSidebar = memo(function NotesSidebar(props: NotesSidebarProps) {
  const { t, tc } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState("");

  const section = (selection: SidebarSelection, label: string, Icon: typeof Star) => (
    <button
      key={selection}
      type="button"
      data-testid={`sidebar-${selection}`}
      aria-pressed={props.selection === selection}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-xs ${props.selection === selection ? "bg-white/15" : "hover:bg-white/5"}`}
      onClick={() => props.onSelect(selection)}
    >
      <Icon size={12} className="opacity-70" />
      {label}
    </button>
  );

  const finishCreate = () => {
    if (!creating) return;
    setCreating(false);
    const name = newName.trim();
    setNewName("");
    if (name !== "") props.onCreateFolder(name);
  };

  return (
    <aside className="flex w-[176px] shrink-0 flex-col gap-3 overflow-y-auto border-r border-white/10 p-2" data-testid="notes-sidebar">
      <button
        type="button"
        title={tc("close")}
        aria-label={tc("close")}
        data-testid="notes-close"
        className="flex size-6 items-center justify-center rounded-full bg-white/10 hover:bg-red-500/80"
        onClick={props.onClose}
      >
        <X size={12} />
      </button>
      <div className="space-y-0.5">
        {section("auto", tn("title_automatic", "Automatic"), Bot)}
        {section("manual", tn("title_manual", "Manual"), PenLine)}
      </div>
      <div className="space-y-0.5">
        {section("all", tn("title_all", "All notes"), Layers)}
        {section("favorites", tn("title_favorites", "Favorites"), Star)}
        {section("archived", tn("title_archived", "Archived"), Archive)}
      </div>
      <div className="space-y-0.5">
        <div className="flex items-center justify-between px-2 text-[10px] uppercase opacity-60">
          <span>{tn("folders", "Folders")}</span>
          <button type="button" title={tn("new_folder", "New folder")} aria-label={tn("new_folder", "New folder")} onClick={() => setCreating(true)}>
            <FolderPlus size={12} />
          </button>
        </div>
        {creating && (
          <input
            // eslint-disable-next-line jsx-a11y/no-autofocus -- the field the user's New folder just opened
            autoFocus
            value={newName}
            placeholder={tn("folder_name", "Folder name...")}
            className="w-full rounded bg-white/10 px-2 py-1 text-xs outline-none"
            onChange={(event) => setNewName(event.target.value)}
            onBlur={finishCreate}
            onKeyDown={(event) => {
              if (event.key === "Enter") finishCreate();
              if (event.key === "Escape") {
                setCreating(false);
                setNewName("");
              }
            }}
          />
        )}
        {props.folders.map((folder) => (
          <FolderRow
            key={folder.id}
            folder={folder}
            selected={props.folderId === folder.id}
            onSelect={() => props.onSelectFolder(folder.id)}
            onRename={(name) => props.onRenameFolder(folder.id, name)}
            onDelete={() => props.onDeleteFolder(folder.id)}
            onDropNote={(noteId) => props.onDropNote(noteId, folder.id)}
          />
        ))}
      </div>
      <div className="space-y-0.5">
        <div className="px-2 text-[10px] uppercase opacity-60">{tn("tags", "Tags")}</div>
        {props.tags.length === 0 && <p className="px-2 text-xs opacity-60">{tn("no_tags", "No tags yet")}</p>}
        {props.tags.map((tag) => (
          <button
            key={tag.id}
            type="button"
            data-testid="sidebar-tag"
            data-tag-name={tag.name}
            aria-pressed={props.activeTag?.toLowerCase() === tag.name.toLowerCase()}
            className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-xs ${props.activeTag?.toLowerCase() === tag.name.toLowerCase() ? "bg-white/15" : "hover:bg-white/5"}`}
            onClick={() => props.onToggleTag(tag.name)}
          >
            <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: tag.color }} />
            <span className="min-w-0 flex-1 truncate">{tag.name}</span>
            <span className="opacity-60">{tag.count}</span>
          </button>
        ))}
      </div>
    </aside>
  );
});
