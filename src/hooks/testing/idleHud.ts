import type { HudWindowToggles } from "../useHud";

/** Bar toggles that do nothing, for frames whose tests are about another view. */
export function idleHud(): HudWindowToggles {
  const none = () => {};
  const later = async () => {};
  return {
    windowStates: { listen: false, input: false, context: false, vision: false, panel: false, notes: false },
    activeIcon: "none",
    setWindowStates: none,
    handleListenClick: later,
    handleVisionClick: later,
    handleInputClick: later,
    handlePanelClick: later,
    handleNotesClick: later,
    handleContextClose: none,
    handleInputClose: none,
    handlePanelClose: none,
    handleNotesClose: none,
    handleListenWindowClose: none,
    handleQuit: none,
  };
}
