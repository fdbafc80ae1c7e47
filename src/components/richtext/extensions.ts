import type { AnyExtension } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Color, TextStyle } from "@tiptap/extension-text-style";
import Highlight from "@tiptap/extension-highlight";
import TextAlign from "@tiptap/extension-text-align";
import Image from "@tiptap/extension-image";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import { SourceRef } from "./sourceRef";

// The elements a note body may hold, the same for the editor and the viewer,
// so a note reads back the way it was written.

export const TEXT_COLORS = ["#ef4444", "#f97316", "#eab308", "#22c55e", "#3b82f6", "#a855f7", "#ec4899", "#e5e7eb"];
export const HIGHLIGHT_COLORS = ["#fde047", "#86efac", "#7dd3fc", "#f9a8d4", "#c4b5fd", "#fdba74"];

export interface NoteExtensionOptions {
  citationLabel?: string;
  /** Read at each click, so the host may change it between renders. */
  onCitationClick?: (seg: number) => void;
  editable: boolean;
}

export function noteExtensions({ citationLabel, onCitationClick, editable }: NoteExtensionOptions): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3, 4, 5, 6] },
      // Links open through the system opener (the host's click handler); the page never navigates.
      link: { openOnClick: false, autolink: true, HTMLAttributes: { rel: "noopener noreferrer", target: "_blank" } },
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TextStyle,
    Color,
    Highlight.configure({ multicolor: true }),
    TextAlign.configure({ types: ["heading", "paragraph"] }),
    Image.configure({
      allowBase64: true,
      resize: editable
        ? {
            enabled: true,
            directions: ["top", "bottom", "left", "right"],
            minWidth: 50,
            minHeight: 50,
            alwaysPreserveAspectRatio: true,
          }
        : false,
    }),
    Table.configure({ resizable: true }),
    TableRow,
    TableHeader,
    TableCell,
    SourceRef.configure({
      label: citationLabel ?? "View passage",
      onCitationClick: onCitationClick ?? null,
    }),
  ];
}
