import { Plus, Upload } from "lucide-react";
import { useTranslation } from "../../../../i18n";
import type { SidebarSelection } from "../data/notesFilters";

export function selectionTitle(selection: SidebarSelection | null, tn: (key: string, english: string) => string, folderName?: string): string {
  switch (selection) {
    case "auto":
      return tn("title_automatic", "Automatic");
    case "manual":
      return tn("title_manual", "Manual");
    case "favorites":
      return tn("title_favorites", "Favorites");
    case "archived":
      return tn("title_archived", "Archived");
    case "all":
      return tn("title_all", "All notes");
    default:
      return folderName ?? tn("title_all", "All notes");
  }
}

export interface HeaderBarProps {
  title: string;
  count: number;
  manualTab: boolean;
  onCreate: () => void;
  onImport: () => void;
}

export function HeaderBar({ title, count, manualTab, onCreate, onImport }: HeaderBarProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  return (
    <div className="flex items-end justify-between px-4 pt-4">
      <div>
        <h1 className="text-lg font-semibold" data-testid="notes-header-title">{title}</h1>
        <p className="text-xs opacity-60" data-testid="notes-count">
          {count} {count === 1 ? tn("note_singular", "note") : tn("note_plural", "notes")}
        </p>
      </div>
      {manualTab && (
        <div className="flex gap-2">
          <button type="button" className="ink-fixed flex items-center gap-1 rounded-md bg-blue-600 px-2 py-1 text-xs text-white" onClick={onCreate}>
            <Plus size={12} />
            {tn("create_note", "Create note")}
          </button>
          <button type="button" className="flex items-center gap-1 rounded-md bg-white/10 px-2 py-1 text-xs" onClick={onImport}>
            <Upload size={12} />
            {t("import", "import_notes", "Import notes")}
          </button>
        </div>
      )}
    </div>
  );
}
