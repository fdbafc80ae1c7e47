import type { MouseEventHandler, ReactNode } from "react";
import { cn } from "../../lib/utils";
import { Button } from "./Button";
import { Tooltip, TooltipContent, TooltipTrigger } from "./Tooltip";

export interface ToolbarIconButtonProps {
  icon: ReactNode;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  isActive?: boolean;
  disabled?: boolean;
  /** The accessible label, and the hint under the button. */
  title?: string;
  className?: string;
  tooltipAlign?: "start" | "center" | "end";
}

/** A square icon button of a toolbar; never a window-drag area. */
export function ToolbarIconButton({
  icon,
  onClick,
  isActive = false,
  disabled = false,
  title,
  className,
  tooltipAlign = "start",
}: ToolbarIconButtonProps) {
  const button = (
    <Button
      type="button"
      size="iconSm"
      variant={isActive ? "pillActive" : "ghost"}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "no-drag cursor-pointer rounded-sm",
        !isActive && "text-(--theme-icon) hover:bg-(--theme-icon-bg)",
        className,
      )}
    >
      {icon}
    </Button>
  );
  if (!title) return button;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{button}</TooltipTrigger>
      <TooltipContent
        side="bottom"
        align={tooltipAlign}
        sideOffset={5}
        avoidCollisions={false}
        className="max-w-[520px] whitespace-nowrap px-2 py-1 text-[10px] text-white"
      >
        {title}
      </TooltipContent>
    </Tooltip>
  );
}
