import type { ReactNode } from "react";
import { cn } from "../../lib/utils";
import { Button } from "./Button";

export interface EmptyStateProps {
  title: ReactNode;
  description?: ReactNode;
  actionLabel?: ReactNode;
  onAction?: () => void;
  /** A line under the action button; shown only with the button. */
  helperText?: ReactNode;
  className?: string;
}

/** The placeholder of an empty list. */
export function EmptyState({ title, description, actionLabel, onAction, helperText, className }: EmptyStateProps) {
  const hasAction = Boolean(actionLabel) && onAction !== undefined;
  return (
    <div className={cn("mx-auto flex max-w-md flex-col items-center text-center", className)}>
      <p className="mb-1.5 text-sm font-medium text-(--theme-text)/85">{title}</p>
      {description && <p className="mb-5 text-xs leading-5 text-(--theme-text-muted)">{description}</p>}
      {hasAction && (
        <>
          <Button size="smSquare" variant="pillActive" className="w-full" onClick={onAction}>
            {actionLabel}
          </Button>
          {helperText && <p className="mt-2 text-[11px] text-(--theme-text-secondary)">{helperText}</p>}
        </>
      )}
    </div>
  );
}
