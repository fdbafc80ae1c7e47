import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { idleAskChat } from "../../../hooks/testing/idleAskChat";
import { idleVision } from "../../../hooks/testing/idleVision";
import { idleHud } from "../../../hooks/testing/idleHud";
import { parseWindowRoute } from "../../../hooks/useWindowRoute";
import { DEFAULT_THEME_SNAPSHOT, useThemeStore } from "../../../stores/themeStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { RootSwitch } from "../../RootSwitch";

// The opacity window as the shell opens it: the page of route "hubbrightness".
function openOpacityWindow() {
  const ref = () => createRef<HTMLDivElement>();
  render(
    <RootSwitch
      routes={parseWindowRoute("#/hubbrightness")}
      sizeRefs={{ input: ref(), context: ref(), listen: ref(), panel: ref(), suggestions: ref() }}
      chatRefs={{ scroll: ref(), end: ref() }}
      askChat={idleAskChat()}
      vision={idleVision()}
      hud={idleHud()}
      authState={{ isAuthenticated: true, isLoading: false }}
    />,
  );
}

describe("the opacity window", () => {
  beforeEach(() => {
    installFakeIpc();
    useThemeStore.setState({ ...DEFAULT_THEME_SNAPSHOT, backgroundOpacity: 70 });
  });

  afterEach(() => {
    cleanup();
    removeFakeIpc();
  });

  it("shows the slider pill with the current opacity, and a move sets it", async () => {
    openOpacityWindow();
    const slider = (await screen.findByRole(
      "slider",
      { name: "Background opacity" },
      { timeout: 20_000 }, // the view's chunk loads first
    )) as HTMLInputElement;
    expect(slider.value).toBe("70");
    expect(screen.getByText("70%")).toBeTruthy();
    const pill = slider.closest(".hud");
    expect(pill?.classList.contains("hub-card")).toBe(true);

    fireEvent.change(slider, { target: { value: "35" } });
    expect(useThemeStore.getState().backgroundOpacity).toBe(35);
    expect(await screen.findByText("35%")).toBeTruthy();  // the store update re-renders asynchronously
  }, 30_000);
});
