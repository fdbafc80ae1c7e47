import type { ComponentProps } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "../../lib/utils";
import { Slot } from "./Slot";

// The notes and settings views load this module lazily, so it stays in a chunk of its own:
// import it from here, not through the controls' index.
const badgeTable = cva(
  [
    "inline-flex w-fit shrink-0 items-center justify-center gap-1 overflow-hidden whitespace-nowrap rounded-md border px-2 py-0.5 text-xs font-medium",
    "[&>svg]:pointer-events-none [&>svg]:size-3",
  ],
  {
    variants: {
      variant: {
        default: "border-transparent",
        secondary: "border-0 bg-(--theme-muted) text-(--theme-text) hover:bg-(--theme-muted-hover)",
        destructive: "border-transparent text-white",
        outline: "",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

/** The classes of one look, with clashing classes (a size's padding against a variant's) already resolved. */
export function badgeVariants(options?: VariantProps<typeof badgeTable>): string {
  return cn(badgeTable(options));
}

export interface BadgeProps extends ComponentProps<"span">, VariantProps<typeof badgeTable> {
  asChild?: boolean;
}

export function Badge({ className, variant, asChild = false, ...props }: BadgeProps) {
  const classes = cn(badgeTable({ variant }), className);
  if (asChild) return <Slot data-slot="badge" className={classes} {...props} />;
  return <span data-slot="badge" className={classes} {...props} />;
}
