import type { ReactNode } from "react";
import { cn } from "../../../lib/utils";

export interface HudButtonProps {
  label: string;
  active: boolean;
  onClick: () => void;
  className?: string;
  children: ReactNode;
  dotColor?: string;
  disabled?: boolean;
  withBackground?: boolean;
  size?: number;
}

/**
 * A round icon button of the bar; never a drag area. Its hint is the desktop's
 * own tooltip (the `title`), like the close button's and the grab bar's: the
 * bar's window is hardly taller than its buttons, so a hint drawn in the page
 * would be cut off, while the desktop's opens in a popup of its own below it.
 */
export function HudButton({ label, active, onClick, className, children, dotColor, disabled = false, withBackground = false, size = 40 }: HudButtonProps) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      data-active={active ? "true" : "false"}
      disabled={disabled}
      onClick={onClick}
      style={{ width: size, height: size }}
      className={cn(
        "no-drag relative flex cursor-pointer items-center justify-center rounded-full transition-colors disabled:opacity-40",
        // The active disc is light in both themes, so its icon takes the pill's dark foreground.
        active
          ? "bg-(--button-pill-active-bg) text-(--button-pill-active-fg)"
          : cn("text-(--hud-icon,#fff)", withBackground ? "bg-(--hud-button-hover) hover:bg-(--hud-button-hover)" : "hover:bg-(--hud-button-hover)"),
        className,
      )}
    >
      {children}
      {dotColor && <span className="absolute right-1.5 top-1.5 size-1.5 rounded-full" style={{ backgroundColor: dotColor }} />}
    </button>
  );
}
