import type { ReactNode } from "react";
import { cn } from "../../lib/utils";
import { KiruLogo } from "./branding/KiruLogo";

export interface LoadingStateProps {
  label?: ReactNode;
  className?: string;
}

/** The placeholder while something loads: the sliding logo, and the label under it. */
export function LoadingState({ label, className }: LoadingStateProps) {
  return (
    <div
      role="status"
      className={cn("flex flex-col items-center justify-center gap-3 text-(--theme-text-secondary)", className)}
    >
      <KiruLogo size={28} stroke={2} dot={10} color="currentColor" slide forceSlideAnimation />
      {label && <p className="text-sm text-(--theme-text-secondary)">{label}</p>}
    </div>
  );
}
