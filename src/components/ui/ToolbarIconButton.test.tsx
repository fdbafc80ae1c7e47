import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ToolbarIconButton } from "./ToolbarIconButton";

afterEach(cleanup);

describe("ToolbarIconButton", () => {
  it("without a title draws the bare button, with no hint", () => {
    render(<ToolbarIconButton icon={<svg data-testid="icon" />} />);
    const button = screen.getByRole("button");
    expect(button.dataset.slot).toBe("button");
    expect(button.getAttribute("type")).toBe("button");
    expect(button.hasAttribute("aria-label")).toBe(false);
    expect(button.closest("[data-slot=tooltip-trigger]")).toBeNull();
    expect(button.dataset.state).toBeUndefined();
  });

  it("with a title is labelled by it and is the trigger of its hint", async () => {
    const onClick = vi.fn();
    render(<ToolbarIconButton icon={<svg />} title="New conversation" onClick={onClick} />);
    const button = screen.getByRole("button", { name: "New conversation" });
    expect(button.dataset.slot).toBe("tooltip-trigger");
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, "bg-(--button-pill-active-bg)", "text-(--theme-icon)"],
    [false, "text-(--theme-icon)", "bg-(--button-pill-active-bg)"],
  ])("active %s looks like the matching variant", (isActive, present, absent) => {
    render(<ToolbarIconButton icon={<svg />} isActive={isActive} />);
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain(present);
    expect(classes).not.toContain(absent);
    expect(classes).toEqual(expect.arrayContaining(["size-7", "no-drag", "rounded-sm"]));
  });
});
