import type { ComponentProps } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "../../lib/utils";
import { Slot } from "./Slot";

// "Mixed with black" hovers: the fill darkened in place, whatever the theme sets it to.
const darken = {
  warning: "hover:bg-[color-mix(in_oklab,var(--warning)_90%,black)]",
  info: "hover:bg-[color-mix(in_oklab,var(--info)_90%,black)]",
  pill: "hover:bg-[color-mix(in_oklab,var(--button-pill-bg)_90%,black)]",
  pillActive: "hover:bg-[color-mix(in_oklab,var(--button-pill-active-bg)_95%,black)]",
} as const;

/**
 * Every look of the button in one table. Sizes come before variants in the
 * generated class list, so a variant that sets its own padding or rounding
 * (`dangerTansparent`) wins over the size's.
 */
const buttonTable = cva(
  [
    "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium",
    "transition-all duration-200 ease-out outline-none focus-visible:ring-[3px] focus-visible:ring-(--ring)",
    "disabled:pointer-events-none disabled:opacity-50",
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  ],
  {
    variants: {
      size: {
        default: "h-9 px-4 has-[>svg]:px-3",
        xs: "h-6 gap-1.5 rounded-full p-1.5",
        sm: "h-7 gap-1.5 rounded-full p-2.5",
        smSquare: "h-7 gap-1.5 rounded-sm p-2.5",
        lg: "h-10 rounded-full px-6 has-[>svg]:px-4",
        xl: "h-20 rounded-sm px-8 has-[>svg]:px-6",
        icon: "size-9",
        iconSm: "size-7",
      },
      variant: {
        default: "shadow-xs",
        destructive: "text-white",
        outline: "border hover:bg-(--theme-secondary)",
        secondary: "bg-(--theme-muted) text-violet-500 hover:bg-(--theme-muted-hover)",
        active: "bg-(--theme-primary)",
        ghost: "hover:bg-white/20",
        link: "underline-offset-4 hover:underline",
        select: "bg-(--primary) text-(--theme-text) hover:bg-(--primary-hover)",
        success: "bg-(--success) text-(--theme-text) hover:bg-(--success-hover)",
        warning: cn("bg-(--warning) text-(--warning-foreground)", darken.warning),
        info: cn("bg-(--info) text-(--info-foreground)", darken.info),
        accent: "",
        danger: "ink-fixed bg-red-500 text-white hover:bg-red-600",
        selected: "border",
        subtle: [
          "border border-white/15 bg-white/10 text-(--theme-text) hover:bg-white/15",
          "[:root.dark_&]:bg-black/20 [:root.dark_&]:hover:bg-black/25",
        ].join(" "),
        // The misspelt name is the one callers use.
        dangerTansparent: "no-drag rounded-full p-2.5 has-[>svg]:p-2.5 text-white/40 hover:bg-red-500/20 hover:text-red-400",
        primary: "border border-blue-500/60 bg-gray-300/20 text-blue-300 hover:bg-blue-500/60",
        blocked: "animate-pulse cursor-not-allowed border border-red-500/60 bg-gray-500/60 text-red-400",
        listening: "animate-pulse border border-red-500/60 bg-gray-500/60 text-red-300 hover:bg-red-500/60",
        ia: "border border-violet-500 bg-(--theme-muted) text-violet-500 hover:bg-(--theme-muted-hover)",
        pill: cn("bg-(--button-pill-bg) text-(--theme-text)", darken.pill),
        pillActive: cn("bg-(--button-pill-active-bg) text-(--button-pill-active-fg)", darken.pillActive),
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

/** The classes of one look, with clashing classes (a size's padding against a variant's) already resolved. */
export function buttonVariants(options?: VariantProps<typeof buttonTable>): string {
  return cn(buttonTable(options));
}

export type ButtonVariant = NonNullable<VariantProps<typeof buttonTable>["variant"]>;
export type ButtonSize = NonNullable<VariantProps<typeof buttonTable>["size"]>;

export interface ButtonProps extends ComponentProps<"button">, VariantProps<typeof buttonTable> {
  /** Draw no button: hand the classes and handlers to the single child element. */
  asChild?: boolean;
}

export function Button({ className, variant, size, asChild = false, ...props }: ButtonProps) {
  const classes = cn(buttonTable({ variant, size }), className);
  if (asChild) return <Slot data-slot="button" className={classes} {...props} />;
  return <button data-slot="button" className={classes} {...props} />;
}
