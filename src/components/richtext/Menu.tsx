import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import {
  AlignCenter,
  AlignJustify,
  AlignLeft,
  AlignRight,
  Bold,
  Code,
  Heading,
  Highlighter,
  ImagePlus,
  Italic,
  List,
  Palette,
  Quote,
  Redo2,
  Strikethrough,
  Underline,
  Undo2,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "../../i18n";
import { HIGHLIGHT_COLORS, TEXT_COLORS } from "./extensions";

type Popup = "block" | "lists" | "color" | "highlight" | null;

function ToolButton({
  title,
  active,
  disabled,
  onClick,
  children,
}: {
  title: string;
  active?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      disabled={disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
      className={`rounded p-1 text-xs disabled:opacity-30 ${active ? "bg-white/20" : "hover:bg-white/10"}`}
    >
      {children}
    </button>
  );
}

const popupBox = "absolute left-0 top-full z-20 mt-2 flex min-w-32 flex-col gap-0.5 rounded-md border border-white/10 bg-neutral-900 p-1 text-xs shadow-lg";
const item = "rounded px-2 py-1 text-left hover:bg-white/10";

/** A tool button opening a grid of colour swatches with a clearing entry below. */
function SwatchMenu({
  title,
  icon,
  open,
  onToggle,
  colors,
  columns,
  onPick,
  clearLabel,
  onClear,
}: {
  title: string;
  icon: ReactNode;
  open: boolean;
  onToggle: () => void;
  colors: readonly string[];
  columns: string;
  onPick: (color: string) => void;
  clearLabel: string;
  onClear: () => void;
}) {
  return (
    <div className="relative">
      <ToolButton title={title} onClick={onToggle}>
        {icon}
      </ToolButton>
      {open && (
        <div className={`${popupBox} min-w-0`}>
          <div className={`grid ${columns} gap-1 p-1`}>
            {colors.map((color) => (
              <button
                key={color}
                type="button"
                title={color}
                aria-label={color}
                className="h-5 w-5 rounded-full border border-white/20"
                style={{ background: color }}
                onClick={() => onPick(color)}
              />
            ))}
          </div>
          <button type="button" className={item} onClick={onClear}>
            {clearLabel}
          </button>
        </div>
      )}
    </div>
  );
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    // A data URL is read as text.
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read"));
    reader.readAsDataURL(file);
  });
}

/** The editor's toolbar. */
export function Menu({ editor }: { editor: Editor }) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [popup, setPopup] = useState<Popup>(null);
  const bar = useRef<HTMLDivElement>(null);
  const files = useRef<HTMLInputElement>(null);

  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      strike: e.isActive("strike"),
      underline: e.isActive("underline"),
      code: e.isActive("code"),
      blockquote: e.isActive("blockquote"),
      heading: e.isActive("heading"),
      list: e.isActive("bulletList") || e.isActive("orderedList") || e.isActive("taskList"),
      align: (["left", "center", "right", "justify"] as const).find((a) => e.isActive({ textAlign: a })) ?? null,
    }),
  });

  useEffect(() => {
    if (popup === null) return;
    const close = (event: MouseEvent) => {
      if (!bar.current?.contains(event.target as Node)) setPopup(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [popup]);

  const chain = () => editor.chain().focus();
  const leaveCodeBlock = () => (editor.isActive("codeBlock") ? chain().toggleCodeBlock() : chain());
  const liftLists = () => {
    let c = leaveCodeBlock();
    for (const item of ["taskItem", "listItem"]) if (editor.isActive(item)) c = c.liftListItem(item);
    return c;
  };
  const toggle = (which: Popup) => setPopup((open) => (open === which ? null : which));
  const choose = (run: () => void) => {
    run();
    setPopup(null);
  };

  const insertImages = async (list: FileList | null) => {
    for (const file of Array.from(list ?? [])) {
      try {
        const src = await readAsDataUrl(file);
        leaveCodeBlock().setImage({ src }).run();
      } catch {
        // An unreadable file is skipped; the others still go in.
      }
    }
    if (files.current) files.current.value = "";
  };


  return (
    <div ref={bar} className="flex flex-wrap items-center gap-0.5 border-b border-white/10 pb-1" role="toolbar">
      <ToolButton title={tn("undo", "Undo")} disabled={!state.canUndo} onClick={() => chain().undo().run()}>
        <Undo2 size={14} />
      </ToolButton>
      <ToolButton title={tn("redo", "Redo")} disabled={!state.canRedo} onClick={() => chain().redo().run()}>
        <Redo2 size={14} />
      </ToolButton>
      <div className="relative">
        <ToolButton title={tn("paragraph_heading", "Paragraph/Heading")} active={state.heading} onClick={() => toggle("block")}>
          <Heading size={14} />
        </ToolButton>
        {popup === "block" && (
          <div className={popupBox}>
            <button type="button" className={item} onClick={() => choose(() => liftLists().setParagraph().run())}>
              {tn("paragraph", "Paragraph")}
            </button>
            {([1, 2, 3] as const).map((level) => (
              <button key={level} type="button" className={item} onClick={() => choose(() => chain().toggleHeading({ level }).run())}>
                {tn(`heading_${level}`, `Heading ${level}`)}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="relative">
        <ToolButton title={tn("lists", "Lists")} active={state.list} onClick={() => toggle("lists")}>
          <List size={14} />
        </ToolButton>
        {popup === "lists" && (
          <div className={popupBox}>
            <button type="button" className={item} onClick={() => choose(() => leaveCodeBlock().toggleBulletList().run())}>
              {tn("bullet_list", "Bullet List")}
            </button>
            <button type="button" className={item} onClick={() => choose(() => leaveCodeBlock().toggleOrderedList().run())}>
              {tn("ordered_list", "Ordered List")}
            </button>
            <button type="button" className={item} onClick={() => choose(() => leaveCodeBlock().toggleTaskList().run())}>
              {tn("task_list", "Task List")}
            </button>
            <button type="button" className={item} onClick={() => choose(() => liftLists().run())}>
              {tn("clear_list", "Clear List")}
            </button>
          </div>
        )}
      </div>
      <ToolButton title={tn("blockquote", "Blockquote")} active={state.blockquote} onClick={() => chain().toggleBlockquote().run()}>
        <Quote size={14} />
      </ToolButton>
      <SwatchMenu
        title={tn("text_color", "Text color")}
        icon={<Palette size={14} />}
        open={popup === "color"}
        onToggle={() => toggle("color")}
        colors={TEXT_COLORS}
        columns="grid-cols-4"
        onPick={(color) => choose(() => chain().setColor(color).run())}
        clearLabel={tn("reset", "Reset")}
        onClear={() => choose(() => chain().unsetColor().run())}
      />
      <SwatchMenu
        title={tn("highlight", "Highlight")}
        icon={<Highlighter size={14} />}
        open={popup === "highlight"}
        onToggle={() => toggle("highlight")}
        colors={HIGHLIGHT_COLORS}
        columns="grid-cols-3"
        onPick={(color) => choose(() => chain().setHighlight({ color }).run())}
        clearLabel={tn("highlight_none", "None")}
        onClear={() => choose(() => chain().unsetHighlight().run())}
      />
      <ToolButton title={tn("inline_code", "Inline code")} active={state.code} onClick={() => chain().toggleCode().run()}>
        <Code size={14} />
      </ToolButton>
      <ToolButton title={tn("bold", "Bold")} active={state.bold} onClick={() => chain().toggleBold().run()}>
        <Bold size={14} />
      </ToolButton>
      <ToolButton title={tn("italic", "Italic")} active={state.italic} onClick={() => chain().toggleItalic().run()}>
        <Italic size={14} />
      </ToolButton>
      <ToolButton title={tn("strikethrough", "Strikethrough")} active={state.strike} onClick={() => chain().toggleStrike().run()}>
        <Strikethrough size={14} />
      </ToolButton>
      <ToolButton title={tn("underline", "Underline")} active={state.underline} onClick={() => chain().toggleUnderline().run()}>
        <Underline size={14} />
      </ToolButton>
      <ToolButton title={tn("insert_image", "Insert image from device")} onClick={() => files.current?.click()}>
        <ImagePlus size={14} />
      </ToolButton>
      <input
        ref={files}
        type="file"
        accept="image/*"
        multiple
        hidden
        onChange={(event) => void insertImages(event.target.files)}
      />
      {(
        [
          ["left", "align_left", "Align left", AlignLeft],
          ["center", "align_center", "Align center", AlignCenter],
          ["right", "align_right", "Align right", AlignRight],
          ["justify", "justify", "Justify", AlignJustify],
        ] as const
      ).map(([align, key, english, Icon]) => (
        <ToolButton key={align} title={tn(key, english)} active={state.align === align} onClick={() => chain().setTextAlign(align).run()}>
          <Icon size={14} />
        </ToolButton>
      ))}
    </div>
  );
}
