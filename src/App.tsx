import { Activity, useEffect, useRef } from "react";
import { LoadingScreen } from "./components/common/auth/LoadingScreen";
import { RootSwitch, type ChatRefs, type SizeRefs } from "./components/RootSwitch";
import { useAppInit } from "./hooks/useAppInit";
import { useAskChat } from "./hooks/useAskChat";
import { useVisionFrame } from "./hooks/useVisionChat";
import { useAuthState } from "./hooks/useAuthState";
import { useHudWindowToggles } from "./hooks/useHud";
import { useOnboardingWindow } from "./hooks/useOnboardingWindow";
import { useWindowRoute } from "./hooks/useWindowRoute";
import { currentWindowLabel } from "./lib/ipc";

// The root component of every window. The main window runs the onboarding
// flow first and shows the HUD bar once it is finished; every other window
// shows the view of its route at once.
//
// The bar is drawn hidden through the flow's last step (an Activity out of
// sight: rendered when the page has nothing else to do, its effects not
// started), so its first render is paid while the flow waits on the update
// window and the flow's end only reveals it.

function preventDefault(event: Event): void {
  event.preventDefault();
}

/** No window ever shows the web view's own context menu. */
function useBlockedContextMenu(): void {
  useEffect(() => {
    document.addEventListener("contextmenu", preventDefault, true);
    return () => document.removeEventListener("contextmenu", preventDefault, true);
  }, []);
}

function useSizeRefs(): SizeRefs {
  return {
    input: useRef<HTMLDivElement | null>(null),
    context: useRef<HTMLDivElement | null>(null),
    listen: useRef<HTMLDivElement | null>(null),
    panel: useRef<HTMLDivElement | null>(null),
    suggestions: useRef<HTMLDivElement | null>(null),
  };
}

function useChatRefs(): ChatRefs {
  return { scroll: useRef<HTMLDivElement | null>(null), end: useRef<HTMLDivElement | null>(null) };
}

/**
 * The onboarding flow belongs to the app's own main window. Another page at
 * its route (a window a test driver opens) shows the bar at once: a flow
 * there would open step windows that outlive it when it closes.
 */
function runsOnboarding(isMainRoute: boolean): boolean {
  if (!isMainRoute) return false;
  try {
    return currentWindowLabel() === "main";
  } catch {
    return true; // no bridge to ask: the flow's own guards let the bar through
  }
}

export function App() {
  useAppInit();
  useBlockedContextMenu();
  const routes = useWindowRoute();
  const sizeRefs = useSizeRefs();
  const chatRefs = useChatRefs();
  const vision = useVisionFrame(routes.isContextWindow);
  const askChat = useAskChat({ isInputWindow: routes.isInputWindow });
  const onboarding = runsOnboarding(routes.isMainWindow);
  const { showHub, drawHubAhead, onStepChange } = useOnboardingWindow(onboarding);
  const hud = useHudWindowToggles();
  const authState = useAuthState();

  const view = (
    <RootSwitch
      routes={routes}
      sizeRefs={sizeRefs}
      chatRefs={chatRefs}
      askChat={askChat}
      vision={vision}
      hud={hud}
      authState={authState}
    />
  );
  if (!onboarding) return view;
  return (
    <>
      {!showHub && <LoadingScreen onStepChange={onStepChange} />}
      {(showHub || drawHubAhead) && <Activity mode={showHub ? "visible" : "hidden"}>{view}</Activity>}
    </>
  );
}
