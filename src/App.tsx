import { useCallback, useEffect, useRef, useState } from "react";
import { SkippedOnboarding, type OnboardingStep } from "./components/common/auth/LoadingScreen";
import { RootSwitch, type ChatRefs, type SizeRefs } from "./components/RootSwitch";
import { useAppInit } from "./hooks/useAppInit";
import { useAskChat } from "./hooks/useAskChat";
import { useVisionFrame } from "./hooks/useVisionChat";
import { useAuthState } from "./hooks/useAuthState";
import { useHudWindowToggles } from "./hooks/useHud";
import { useWindowRoute } from "./hooks/useWindowRoute";

// The root component of every window. The main window runs the onboarding
// flow first and shows the HUD bar once it is finished; every other window
// shows the view of its route at once.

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

export function App() {
  useAppInit();
  useBlockedContextMenu();
  const routes = useWindowRoute();
  const sizeRefs = useSizeRefs();
  const chatRefs = useChatRefs();
  const vision = useVisionFrame(routes.isContextWindow);
  const askChat = useAskChat({ isInputWindow: routes.isInputWindow });
  const [showHub, setShowHub] = useState(false);
  const hud = useHudWindowToggles();
  const authState = useAuthState();

  const onStepChange = useCallback((step: OnboardingStep) => {
    if (step === "done") setShowHub(true);
  }, []);

  if (routes.isMainWindow && !showHub) return <SkippedOnboarding onStepChange={onStepChange} />;
  return (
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
}
