import { useState } from "react";
import { Response } from "../../ai-elements/Response";
import { useTranslation } from "../../../i18n";
import { parseNoteQa, type NoteQaItem } from "./detail/noteQa";

function AnswerBlock({ item }: { item: NoteQaItem }) {
  const { t } = useTranslation();
  return (
    <div className="rounded-md bg-white/5 p-2">
      <div className="mb-1 flex items-center gap-2 text-[10px] uppercase opacity-60">
        {t("notes", "answer_from_kiru", "Answer from Kiru")}
        {item.interrupted && <span className="rounded bg-amber-500/20 px-1 text-amber-300 normal-case">{t("notes", "interrupted", "Interrupted")}</span>}
      </div>
      <Response className="text-sm">{item.answer}</Response>
    </div>
  );
}

export function NoteQAView({ qa }: { qa: string }) {
  const items = parseNoteQa(qa);
  const [open, setOpen] = useState<Set<number>>(() => new Set([0]));
  if (items === null) return <pre className="whitespace-pre-wrap text-sm" data-testid="qa-raw">{qa}</pre>;
  return (
    <div className="space-y-2" data-testid="qa-view">
      {items.map((item, index) => (
        <div key={index} className="rounded-lg border border-white/10">
          <button
            type="button"
            className="w-full px-3 py-2 text-left text-sm font-medium"
            aria-expanded={open.has(index)}
            onClick={() => setOpen((s) => { const n = new Set(s); if (n.has(index)) n.delete(index); else n.add(index); return n; })}
          >
            {item.question}
          </button>
          {open.has(index) && (
            <div className="space-y-2 px-3 pb-3">
              <AnswerBlock item={item} />
              {(item.followUps ?? []).map((follow, f) => (
                <div key={f} className="ml-4 space-y-1 border-l border-white/10 pl-3">
                  <p className="text-sm font-medium">{follow.question}</p>
                  <AnswerBlock item={follow} />
                </div>
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
