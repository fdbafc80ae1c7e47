import { X } from "lucide-react";
import { useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { errorText } from "../../../lib/errors";
import { RichTextEditor } from "../../richtext/RichTextEditor";
import type { NoteTag } from "./data/notesFilters";
import { tagsStore } from "./data/tagsStore";

export interface NoteCreateViewProps {
  tags: NoteTag[];
  onCreate: (title: string, content: string, tags: string[]) => Promise<unknown>;
  onDone: () => void;
  onCancel: () => void;
}

export function NoteCreateView({ tags, onCreate, onDone, onCancel }: NoteCreateViewProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const { showToast } = useToast();
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [tagInput, setTagInput] = useState("");
  const [saving, setSaving] = useState(false);

  const has = (name: string) => chosen.some((c) => c.toLowerCase() === name.toLowerCase());
  const toggle = (name: string) => setChosen((list) => (has(name) ? list.filter((c) => c.toLowerCase() !== name.toLowerCase()) : [...list, name]));

  const addTag = () => {
    const name = tagInput.trim();
    if (name === "") return;
    const stored = tags.find((tag) => tag.name.toLowerCase() === name.toLowerCase());
    const use = stored?.name ?? name;
    if (!has(use)) setChosen((list) => [...list, use]);
    if (!stored) {
      try {
        tagsStore.createTag(use);
      } catch {
        // The tag still goes on the note; only its colour is not remembered.
      }
    }
    setTagInput("");
  };

  const save = async () => {
    if (title.trim() === "") {
      showToast(tn("title_required", "Title is required"), "error");
      return;
    }
    setSaving(true);
    try {
      await onCreate(title.trim(), content, chosen);
      showToast(tn("note_created", "Note created successfully"), "success");
      onDone();
    } catch (error) {
      showToast(errorText(error) || tn("create_failed", "Error creating note"), "error");
      setSaving(false);
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4" data-testid="note-create-view">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold">{tn("new_manual_note", "New manual note")}</h2>
        <div className="flex gap-2">
          <button type="button" className="rounded-md bg-white/10 px-3 py-1 text-xs" onClick={onCancel}>
            {tn("cancel", "Cancel")}
          </button>
          <button type="button" className="ink-fixed rounded-md bg-blue-600 px-3 py-1 text-xs text-white disabled:opacity-40" disabled={saving || title.trim() === ""} onClick={() => void save()}>
            {saving ? tn("creating", "Creating...") : tn("create_note", "Create note")}
          </button>
        </div>
      </div>
      <label className="flex flex-col gap-1 text-xs">
        {tn("title_label", "Title *")}
        {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the view the user's New note just opened */}
        <input autoFocus value={title} placeholder={tn("note_title", "Note title")} className="rounded-md bg-white/5 px-2 py-1.5 text-sm outline-none" onChange={(event) => setTitle(event.target.value)} />
      </label>
      <div className="flex flex-col gap-1 text-xs">
        <span>
          {tn("tags", "Tags")} <span className="opacity-60">{tn("optional", "(optional)")}</span> {chosen.length > 0 && <span className="opacity-60">{chosen.length}</span>}
        </span>
        <div className="flex flex-wrap gap-1">
          {chosen.map((name) => (
            <button key={name} type="button" title={tn("remove_tag", "Remove tag")} className="flex items-center gap-1 rounded-full bg-blue-500/20 px-2 py-0.5" onClick={() => toggle(name)}>
              {name}
              <X size={10} />
            </button>
          ))}
        </div>
        <div className="flex flex-wrap gap-1">
          {tags.map((tag) => (
            <button key={tag.id} type="button" aria-pressed={has(tag.name)} className={`rounded-full px-2 py-0.5 ${has(tag.name) ? "bg-white/20" : "bg-white/5"}`} onClick={() => toggle(tag.name)}>
              <span className="mr-1 inline-block h-1.5 w-1.5 rounded-full" style={{ background: tag.color }} />
              {tag.name}
            </button>
          ))}
        </div>
        <div className="flex gap-1">
          <input value={tagInput} placeholder={tn("add_tags", "Add tags...")} className="min-w-0 flex-1 rounded-md bg-white/5 px-2 py-1 outline-none" onChange={(event) => setTagInput(event.target.value)} onKeyDown={(event) => event.key === "Enter" && addTag()} />
          <button type="button" className="rounded-md bg-white/10 px-2" onClick={addTag}>
            {tn("add_tag", "Add tag")}
          </button>
        </div>
      </div>
      <RichTextEditor value={content} onChange={setContent} className="min-h-[240px] flex-1 rounded-md border border-white/10 p-2" />
    </div>
  );
}
