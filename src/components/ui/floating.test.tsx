import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Popover, PopoverAnchor, PopoverContent } from "./Popover";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./Select";

beforeAll(() => {
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.scrollIntoView ??= () => {};
});

afterEach(cleanup);

// Simulated pointer and keyboard input takes its time on a loaded machine.
describe("Select", { timeout: 30_000 }, () => {
  it("shows only the chosen item's label in the trigger, and its description in the list", async () => {
    const onValueChange = vi.fn();
    render(
      <Select value="free" onValueChange={onValueChange}>
        <SelectTrigger size="sm" aria-label="Mode">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="free" description="Uses your microphone">
            Free mode
          </SelectItem>
          <SelectItem value="interview" description="Uses system audio">
            Interview
          </SelectItem>
        </SelectContent>
      </Select>,
    );
    const trigger = screen.getByRole("combobox", { name: "Mode" });
    expect(trigger.dataset.slot).toBe("select-trigger");
    expect(trigger.className).toContain("h-8");
    expect(trigger.textContent).toBe("Free mode");

    await userEvent.click(trigger);
    const option = await screen.findByRole("option", { name: /Interview/ });
    expect(option.dataset.slot).toBe("select-item");
    expect(option.textContent).toContain("Uses system audio");
    expect(document.querySelector("[data-slot=select-content]")).not.toBeNull();
    await userEvent.click(option);
    expect(onValueChange).toHaveBeenCalledWith("interview");
  });
});

describe("Popover", { timeout: 30_000 }, () => {
  it("asks its owner to close on Escape; an anchor only places the card", async () => {
    const onOpenChange = vi.fn();
    render(
      <Popover open onOpenChange={onOpenChange}>
        <PopoverAnchor asChild>
          <span>anchor</span>
        </PopoverAnchor>
        <PopoverContent className="w-60">Coach card</PopoverContent>
      </Popover>,
    );
    const card = screen.getByText("Coach card");
    expect(card.dataset.slot).toBe("popover-content");
    expect(card.className).toContain("w-60");
    expect(card.className).not.toContain("w-72");
    expect(card.className).toContain("bg-(--theme-card)");
    await userEvent.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});
