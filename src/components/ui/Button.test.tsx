import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Button, buttonVariants, type ButtonSize, type ButtonVariant } from "./Button";

afterEach(cleanup);

const classesOf = (variant?: ButtonVariant, size?: ButtonSize) => buttonVariants({ variant, size }).split(" ");

describe("Button variants", () => {
  // What each look sets of its own: fill, text, hover and the rest.
  const table: [ButtonVariant, string[]][] = [
    ["default", ["shadow-xs"]],
    ["destructive", ["text-white"]],
    ["outline", ["border", "hover:bg-(--theme-secondary)"]],
    ["secondary", ["bg-(--theme-muted)", "text-violet-500", "hover:bg-(--theme-muted-hover)"]],
    ["active", ["bg-(--theme-primary)"]],
    ["ghost", ["hover:bg-white/20"]],
    ["link", ["hover:underline", "underline-offset-4"]],
    ["select", ["bg-(--primary)", "text-(--theme-text)", "hover:bg-(--primary-hover)"]],
    ["success", ["bg-(--success)", "text-(--theme-text)", "hover:bg-(--success-hover)"]],
    ["warning", ["bg-(--warning)", "text-(--warning-foreground)", "hover:bg-[color-mix(in_oklab,var(--warning)_90%,black)]"]],
    ["info", ["bg-(--info)", "text-(--info-foreground)", "hover:bg-[color-mix(in_oklab,var(--info)_90%,black)]"]],
    ["danger", ["bg-red-500", "text-white", "hover:bg-red-600"]],
    ["selected", ["border"]],
    [
      "subtle",
      ["bg-white/10", "text-(--theme-text)", "hover:bg-white/15", "border-white/15", "[:root.dark_&]:bg-black/20", "[:root.dark_&]:hover:bg-black/25"],
    ],
    ["dangerTansparent", ["text-white/40", "hover:bg-red-500/20", "hover:text-red-400", "p-2.5", "rounded-full", "no-drag"]],
    ["primary", ["bg-gray-300/20", "text-blue-300", "hover:bg-blue-500/60", "border-blue-500/60"]],
    ["blocked", ["bg-gray-500/60", "text-red-400", "border-red-500/60", "animate-pulse", "cursor-not-allowed"]],
    ["listening", ["bg-gray-500/60", "text-red-300", "hover:bg-red-500/60", "border-red-500/60", "animate-pulse"]],
    ["ia", ["bg-(--theme-muted)", "text-violet-500", "hover:bg-(--theme-muted-hover)", "border-violet-500"]],
    ["pill", ["bg-(--button-pill-bg)", "text-(--theme-text)", "hover:bg-[color-mix(in_oklab,var(--button-pill-bg)_90%,black)]"]],
    [
      "pillActive",
      ["bg-(--button-pill-active-bg)", "text-(--button-pill-active-fg)", "hover:bg-[color-mix(in_oklab,var(--button-pill-active-bg)_95%,black)]"],
    ],
  ];

  it.each(table)("%s carries its own classes", (variant, expected) => {
    expect(classesOf(variant)).toEqual(expect.arrayContaining(expected));
  });

  it("accent draws nothing of its own beyond the shared base", () => {
    const base = new Set(buttonVariants({ variant: "accent", size: "icon" }).split(" "));
    const withDefault = buttonVariants({ variant: "default", size: "icon" }).split(" ");
    expect(withDefault.filter((name) => !base.has(name))).toEqual(["shadow-xs"]);
  });

  it("a variant's own padding and rounding win over the size's", () => {
    const classes = classesOf("dangerTansparent", "default");
    expect(classes).toContain("p-2.5");
    expect(classes).not.toContain("px-4");
    expect(classes).toContain("rounded-full");
    expect(classes).not.toContain("rounded-md");
  });
});

describe("Button sizes", () => {
  const table: [ButtonSize, string[]][] = [
    ["default", ["h-9", "px-4", "has-[>svg]:px-3", "rounded-md"]],
    ["xs", ["h-6", "rounded-full", "p-1.5", "gap-1.5"]],
    ["sm", ["h-7", "rounded-full", "p-2.5", "gap-1.5"]],
    ["smSquare", ["h-7", "rounded-sm", "p-2.5", "gap-1.5"]],
    ["lg", ["h-10", "rounded-full", "px-6", "has-[>svg]:px-4"]],
    ["xl", ["h-20", "rounded-sm", "px-8", "has-[>svg]:px-6"]],
    ["icon", ["size-9"]],
    ["iconSm", ["size-7"]],
  ];

  it.each(table)("%s", (size, expected) => {
    expect(classesOf("default", size)).toEqual(expect.arrayContaining(expected));
  });

  it("sizes that set their own gap or rounding replace the base ones", () => {
    const classes = classesOf("default", "xs");
    expect(classes).not.toContain("gap-2");
    expect(classes).not.toContain("rounded-md");
  });
});

describe("Button", () => {
  it("draws the default look and size when none is given", () => {
    render(<Button>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.dataset.slot).toBe("button");
    expect(button.className).toBe(buttonVariants({ variant: "default", size: "default" }));
  });

  it("lets the caller's classes override its own where they set the same property", () => {
    render(
      <Button variant="secondary" className="bg-red-500 mt-2">
        Go
      </Button>,
    );
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain("bg-red-500");
    expect(classes).not.toContain("bg-(--theme-muted)");
    expect(classes).toContain("mt-2");
  });

  it("with asChild hands its classes and handlers to its child instead of drawing a button", async () => {
    const onClick = vi.fn();
    render(
      <Button asChild variant="link" onClick={onClick}>
        <a href="#help">Help</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Help" });
    expect(screen.queryByRole("button")).toBeNull();
    expect(link.dataset.slot).toBe("button");
    expect(link.className).toContain("hover:underline");
    await userEvent.click(link);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("ignores presses while disabled", async () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        Send
      </Button>,
    );
    await userEvent.click(screen.getByRole("button"));
    expect(onClick).not.toHaveBeenCalled();
  });
});
