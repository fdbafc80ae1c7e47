import { X } from "lucide-react";
import { useTranslation } from "../../i18n";
import { Response } from "../ai-elements/Response";
import { answerPairs, type UiConversation } from "../../lib/api/conversationService";

export interface ListenConversationReadOnlyViewProps {
  conversation: UiConversation;
  onClose: () => void;
}

/** A listening conversation as its questions and answers, read-only. */
export function ListenConversationReadOnlyView({ conversation, onClose }: ListenConversationReadOnlyViewProps) {
  const { t, tc } = useTranslation();
  return (
    <div className="flex min-h-0 flex-col gap-2" data-testid="listen-conversation">
      <div className="flex items-center gap-2">
        <h2 className="min-w-0 flex-1 truncate text-sm font-medium">{conversation.title}</h2>
        <button type="button" title={tc("close", "Close")} aria-label={tc("close", "Close")} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto">
        {answerPairs(conversation.messages).map((pair) => (
          <div key={pair.question.id} className="space-y-1 rounded-md bg-white/5 p-2 text-sm" data-testid="qa-pair">
            <p>
              <span className="font-medium opacity-70">{t("listen", "question_label", "Question:")}</span> {pair.question.content}
            </p>
            {pair.answer && <Response>{pair.answer.content}</Response>}
          </div>
        ))}
      </div>
    </div>
  );
}
