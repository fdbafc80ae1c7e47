import { Suspense, useEffect, useMemo, useState, type ComponentType, type ReactNode, type RefObject } from "react";
import { windowApi } from "../lib/api/windowApi";
import type { AskChat } from "../hooks/useAskChat";
import type { VisionChat } from "../hooks/useVisionChat";
import type { HudWindowToggles } from "../hooks/useHud";
import { useDockDrag } from "../hooks/useDockDrag";
import { splitVisionAnswer } from "../lib/visionAnswer";
import { detachedNoteId, type WindowRoute } from "../hooks/useWindowRoute";
import type { DockWindow } from "../lib/api/dockApi";
import { ErrorBoundary } from "./common/ErrorBoundary";
import { ErrorToast } from "./common/ErrorToast";
import { HUB } from "./layout/windows/HUB";

// Picks the window's view from its route. Every view but the bar comes from a
// chunk of its own, so the bar's page (the one a start waits for) evaluates
// none of the others' code.

/**
 * A view loaded apart, taken from a module's named export. Until its code is
 * in the view draws nothing, then draws at once by a state update: a lazy
 * component would suspend, and React holds back the reveal of a suspended
 * first render until 300 ms after its fallback, which is most of a window's
 * first frame. A failed load is thrown to the view's error boundary.
 */
function lazyView<P extends object, K extends string>(
  load: () => Promise<Record<K, ComponentType<P>>>,
  name: K,
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const start = () => load().then((module) => (loaded = module[name]));
  return function RouteView(props: P) {
    const [state, setState] = useState<{ View: ComponentType<P> | null; error?: Error }>(() => ({ View: loaded }));
    useEffect(() => {
      if (state.View !== null || state.error !== undefined) return;
      let alive = true;
      start().then(
        (View) => alive && setState({ View }),
        (error: unknown) => alive && setState({ View: null, error: error instanceof Error ? error : new Error(String(error)) }),
      );
      return () => {
        alive = false;
      };
    }, [state]);
    if (state.error !== undefined) throw state.error;
    return state.View === null ? null : <state.View {...props} />;
  };
}

type RouteFlag = Exclude<keyof WindowRoute, "windowLocation" | "route" | "isMainWindow">;

/**
 * The chunk of each view that only its own window shows. A window's page
 * starts fetching its view's chunk as it starts (main.tsx), while the
 * language loads, rather than once the first render asks for it.
 */
const VIEW_CHUNKS = {
  isNotchWindow: () => import("./layout/windows/NotchNotification"),
  isContextWindow: () => import("./layout/windows/ContextWindow"),
  isInputWindow: () => import("./layout/windows/InputWindow"),
  isListenWindow: () => import("./layout/windows/ListenWindow"),
  isHelpWindow: () => import("./layout/windows/HelpWindow"),
  isPanelWindow: () => import("./layout/windows/PanelWindow"),
  isSuggestionsWindow: () => import("./layout/windows/SuggestionsWindow"),
  isNotesWindow: () => import("./layout/windows/NotesWindow"),
  isHubBrightnessWindow: () => import("./layout/windows/HubBrightnessWindow"),
  isAuthWindow: () => import("./common/auth/AuthComponent"),
  isPermissionsWindow: () => import("./common/auth/PermissionsWindowRoute"),
  isUpdateWindow: () => import("./common/auth/UpdateWindowRoute"),
  isDetachedNoteWindow: () => import("./layout/modals/DetachedNoteWindow"),
} satisfies Record<RouteFlag, () => Promise<unknown>>;

const NotchNotification = lazyView(VIEW_CHUNKS.isNotchWindow, "NotchNotification");
const ContextWindow = lazyView(VIEW_CHUNKS.isContextWindow, "ContextWindow");
const InputWindow = lazyView(VIEW_CHUNKS.isInputWindow, "InputWindow");
const ListenWindow = lazyView(VIEW_CHUNKS.isListenWindow, "ListenWindow");
const HelpWindow = lazyView(VIEW_CHUNKS.isHelpWindow, "HelpWindow");
const PanelWindow = lazyView(VIEW_CHUNKS.isPanelWindow, "PanelWindow");
const SuggestionsWindow = lazyView(VIEW_CHUNKS.isSuggestionsWindow, "SuggestionsWindow");
const NotesWindow = lazyView(VIEW_CHUNKS.isNotesWindow, "NotesWindow");
const HubBrightnessWindow = lazyView(VIEW_CHUNKS.isHubBrightnessWindow, "HubBrightnessWindow");
const AuthComponent = lazyView(VIEW_CHUNKS.isAuthWindow, "AuthComponent");
const PermissionsWindowRoute = lazyView(VIEW_CHUNKS.isPermissionsWindow, "PermissionsWindowRoute");
const UpdateWindowRoute = lazyView(VIEW_CHUNKS.isUpdateWindow, "UpdateWindowRoute");
const DetachedNoteWindow = lazyView(VIEW_CHUNKS.isDetachedNoteWindow, "DetachedNoteWindow");

export interface SizeRefs {
  input: RefObject<HTMLDivElement | null>;
  context: RefObject<HTMLDivElement | null>;
  listen: RefObject<HTMLDivElement | null>;
  panel: RefObject<HTMLDivElement | null>;
  suggestions: RefObject<HTMLDivElement | null>;
}

export interface ChatRefs {
  scroll: RefObject<HTMLDivElement | null>;
  end: RefObject<HTMLDivElement | null>;
}

export interface RootSwitchProps {
  routes: WindowRoute;
  sizeRefs: SizeRefs;
  chatRefs: ChatRefs;
  /** The page's Ask conversation; only the Ask window shows it. */
  askChat: AskChat;
  /** The page's Vision answer; only the "context" page shows it. */
  vision: VisionChat;
  /** The bar's window toggles and the sign-in state, made once by the page. */
  hud: HudWindowToggles;
  authState: { isAuthenticated: boolean; isLoading: boolean };
}

function MissingNoteId() {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 text-center">
      <h1 className="text-lg font-semibold">Erreur</h1>
      <p className="text-sm opacity-80">ID de note manquant</p>
    </div>
  );
}

function DetachedNoteRoute({ route }: { route: string }) {
  const noteId = detachedNoteId(route);
  if (noteId === "") return <MissingNoteId />;
  const close = () => {
    Promise.resolve()
      .then(() => windowApi.closeDetachedNoteWindow(noteId))
      .catch(() => {});
  };
  return <DetachedNoteWindow noteId={noteId} onClose={close} />;
}

function closeContext(): void {
  Promise.resolve()
    .then(() => windowApi.closeContextWindow())
    .catch(() => {});
}

/** The Vision view with the custom prompt this frame keeps for it. */
function ContextRoute({ vision, sizeRef }: { vision: VisionChat; sizeRef: RefObject<HTMLDivElement | null> }) {
  const [customPrompt, setCustomPrompt] = useState("");
  const parts = useMemo(() => splitVisionAnswer(vision.chatResponse), [vision.chatResponse]);
  return (
    <ContextWindow
      isCapturing={vision.isCapturing}
      isAnalyzing={vision.isAnalyzing}
      customPrompt={customPrompt}
      setCustomPrompt={setCustomPrompt}
      chatResponse={vision.chatResponse}
      parts={parts}
      error={vision.error}
      onAnalyzeClick={() => void vision.handleAutoCaptureAndAnalyze()}
      onAnalyzeWithPrompt={(prompt) => void vision.handleAnalyzeWithPrompt(prompt)}
      onResetContext={() => {
        vision.setChatResponse("");
        setCustomPrompt("");
      }}
      contextWindowSizeRef={sizeRef}
      onClose={closeContext}
      activeConversationId={vision.activeConversationId}
      onActiveConversationIdChange={vision.setActiveConversationId}
    />
  );
}

/** What the frame itself keeps for the view: the dock drag of the docking windows. */
export interface FrameState {
  isDragging: boolean;
}

interface RouteRow {
  flag: RouteFlag;
  render: (props: RootSwitchProps, frame: FrameState) => ReactNode;
  /** Whether the window shows the error toast after its view. */
  errorToast: boolean;
}

/** Tried in order; the first row whose flag is set wins, else the HUD bar. */
export const ROUTE_TABLE: readonly RouteRow[] = [
  { flag: "isNotchWindow", render: () => <NotchNotification />, errorToast: false },
  {
    flag: "isContextWindow",
    render: ({ sizeRefs, vision }) => <ContextRoute vision={vision} sizeRef={sizeRefs.context} />,
    errorToast: true,
  },
  {
    flag: "isInputWindow",
    render: ({ sizeRefs, chatRefs, askChat }) => (
      <InputWindow
        inputWindowSizeRef={sizeRefs.input}
        chatScrollRef={chatRefs.scroll}
        chatEndRef={chatRefs.end}
        isTextChatting={askChat.isTextChatting}
        textChatResponse={askChat.textChatResponse}
        inputText={askChat.inputText}
        setInputText={askChat.setInputText}
        onSendText={(text, capture) => void askChat.handleSendText(askChat.includeListenContext, text, capture)}
        includeListenContext={askChat.includeListenContext}
        setIncludeListenContext={askChat.setIncludeListenContext}
        chatMessages={askChat.chatMessages}
        activeConversationId={askChat.activeConversationId}
        onConversationSelected={askChat.loadConversationIntoChat}
      />
    ),
    errorToast: true,
  },
  {
    flag: "isListenWindow",
    render: ({ sizeRefs }, { isDragging }) => <ListenWindow listenWindowSizeRef={sizeRefs.listen} isDragging={isDragging} />,
    errorToast: true,
  },
  { flag: "isHelpWindow", render: () => <HelpWindow />, errorToast: true },
  {
    flag: "isPanelWindow",
    render: ({ sizeRefs }) => <PanelWindow panelWindowSizeRef={sizeRefs.panel} />,
    errorToast: true,
  },
  {
    flag: "isSuggestionsWindow",
    render: ({ sizeRefs }) => <SuggestionsWindow suggestionsWindowSizeRef={sizeRefs.suggestions} />,
    errorToast: true,
  },
  { flag: "isNotesWindow", render: () => <NotesWindow />, errorToast: true },
  { flag: "isHubBrightnessWindow", render: () => <HubBrightnessWindow />, errorToast: false },
  { flag: "isAuthWindow", render: () => <AuthComponent />, errorToast: false },
  { flag: "isPermissionsWindow", render: () => <PermissionsWindowRoute />, errorToast: false },
  { flag: "isUpdateWindow", render: () => <UpdateWindowRoute />, errorToast: false },
  {
    flag: "isDetachedNoteWindow",
    render: ({ routes }) => <DetachedNoteRoute route={routes.route} />,
    errorToast: false,
  },
];

const HUD_ROW: Omit<RouteRow, "flag"> = {
  render: ({ hud, authState }) => (
    <HUB
      onListenClick={() => void hud.handleListenClick()}
      onInputClick={() => void hud.handleInputClick()}
      onPanelClick={() => void hud.handlePanelClick()}
      onNotesClick={() => void hud.handleNotesClick()}
      onClose={hud.handleQuit}
      authState={authState}
    />
  ),
  errorToast: true,
};

/** The windows that dock under the bar and move with a drag of their top area. */
export function dockWindowOf(routes: WindowRoute): DockWindow | null {
  if (routes.isContextWindow) return "context";
  if (routes.isInputWindow) return "input";
  if (routes.isListenWindow) return "listen";
  return null;
}

/** Starts fetching the chunk of the view the window's route shows; null for the bar, which has none. */
export function loadRouteView(routes: WindowRoute): Promise<unknown> | null {
  const row = ROUTE_TABLE.find((r) => routes[r.flag]);
  return row ? VIEW_CHUNKS[row.flag]() : null;
}

export function RootSwitch(props: RootSwitchProps) {
  const [isDragging, setDragging] = useState(false);
  useDockDrag(dockWindowOf(props.routes), isDragging, setDragging);
  const row = ROUTE_TABLE.find((r) => props.routes[r.flag]) ?? HUD_ROW;
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>{row.render(props, { isDragging })}</Suspense>
      {row.errorToast && <ErrorToast />}
    </ErrorBoundary>
  );
}
