import { Sparkles } from "lucide-react";
import { useState } from "react";
import type { TranslateFn } from "../../../../i18n";
import { NoteChatPanel } from "./NoteChatPanel";

/**
 * The note's AI corner: an "Improve with AI" button that opens the note chat
 * in its place. `className` positions the corner; `panelWidth` is a width class.
 */
export function NoteChatCorner({
  t,
  noteHtml,
  onApply,
  className,
  panelWidth,
}: {
  t: TranslateFn;
  noteHtml: string;
  onApply: (html: string) => void;
  className: string;
  panelWidth: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className={`absolute flex flex-col items-end gap-2 ${className}`} data-no-drag>
      {open ? (
        <div className={panelWidth}>
          <NoteChatPanel t={t} noteHtml={noteHtml} onApply={onApply} onClose={() => setOpen(false)} />
        </div>
      ) : (
        <button
          type="button"
          className="ink-fixed flex items-center gap-1 rounded-full bg-blue-600 px-3 py-1.5 text-xs text-white shadow-lg"
          data-testid="improve-with-ai"
          onClick={() => setOpen(true)}
        >
          <Sparkles size={12} />
          {t("notes", "improve_with_ai", "Improve with AI")}
        </button>
      )}
    </div>
  );
}
