import { cn } from "../../../lib/utils";

export type SuggestionVariant = "primary" | "secondary";

export interface SuggestionsBarProps {
  suggestions: readonly string[];
  onSuggestionClick?: (text: string) => void;
  variant?: SuggestionVariant;
}

/** A row of suggested questions; a click hands the text on. Nothing is drawn for none. */
export function SuggestionsBar({ suggestions, onSuggestionClick, variant = "secondary" }: SuggestionsBarProps) {
  if (suggestions.length === 0) return null;
  return (
    <div className="no-drag mb-2 flex gap-2 overflow-x-auto" role="group">
      {suggestions.map((text, index) => (
        <button
          key={`${index}-${text}`}
          type="button"
          className={cn(
            "shrink-0 rounded-full px-3 py-1 text-xs whitespace-nowrap",
            variant === "primary" ? "bg-(--primary) text-(--primary-foreground)" : "bg-white/10 hover:bg-white/15",
          )}
          onClick={() => onSuggestionClick?.(text)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
