import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { EmptyState } from "./EmptyState";
import { LoadingState } from "./LoadingState";

afterEach(cleanup);

describe("EmptyState", () => {
  it("draws the title and description, and the action with its helper text", async () => {
    const onAction = vi.fn();
    render(
      <EmptyState
        title="No notes yet"
        description="Notes appear here after a session."
        actionLabel="Create a note"
        onAction={onAction}
        helperText="You can also import Markdown files."
        className="mt-8"
      />,
    );
    expect(screen.getByText("No notes yet")).toBeTruthy();
    expect(screen.getByText("Notes appear here after a session.")).toBeTruthy();
    expect(screen.getByText("You can also import Markdown files.")).toBeTruthy();
    const action = screen.getByRole("button", { name: "Create a note" });
    expect(action.className).toContain("bg-(--button-pill-active-bg)");
    expect(action.className).toContain("w-full");
    await userEvent.click(action);
    expect(onAction).toHaveBeenCalledTimes(1);
    expect((screen.getByText("No notes yet").parentElement as HTMLElement).className).toContain("mt-8");
  });

  it.each([
    ["a label without a handler", { actionLabel: "Create" }],
    ["a handler without a label", { onAction: () => {} }],
  ])("draws neither button nor helper text with %s", (_name, props) => {
    render(<EmptyState title="Empty" helperText="Helper" {...props} />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByText("Helper")).toBeNull();
  });

  it("leaves the description out when none is given", () => {
    const { container } = render(<EmptyState title="Empty" />);
    expect(container.querySelectorAll("p")).toHaveLength(1);
  });
});

describe("LoadingState", () => {
  it("shows the sliding logo in the current text colour, then the label", () => {
    render(<LoadingState label="Loading notes…" className="h-40" />);
    const status = screen.getByRole("status");
    const logo = screen.getByRole("img", { name: "kiru logo" });
    expect(status.className).toContain("h-40");
    expect(logo.getAttribute("width")).toBe("28");
    expect(logo.querySelector("circle")?.getAttribute("stroke")).toBe("currentColor");
    expect(logo.getAttribute("class")).toContain("kiru-logo-force-motion");
    expect(status.lastElementChild?.textContent).toBe("Loading notes…");
  });

  it("shows the logo alone without a label", () => {
    render(<LoadingState />);
    expect(screen.getByRole("status").children).toHaveLength(1);
  });
});
