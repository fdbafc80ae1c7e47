import { Suspense, useMemo, useState, type ReactNode, type RefObject } from "react";
import { windowApi } from "../lib/api/windowApi";
import type { AskChat } from "../hooks/useAskChat";
import type { VisionChat } from "../hooks/useVisionChat";
import type { HudWindowToggles } from "../hooks/useHud";
import { useDockDrag } from "../hooks/useDockDrag";
import { splitVisionAnswer } from "../lib/visionAnswer";
import { detachedNoteId, type WindowRoute } from "../hooks/useWindowRoute";
import type { DockWindow } from "../lib/api/dockApi";
import { ErrorBoundary } from "./common/ErrorBoundary";
import { preloadableView } from "./common/preloadableView";
import { ErrorToast } from "./common/ErrorToast";
import { HUB } from "./layout/windows/HUB";

// Picks the window's view from its route. Every view but the bar comes from a
// chunk of its own, so the bar's page (the one a start waits for) evaluates
// none of the others' code.

type RouteFlag = Exclude<keyof WindowRoute, "windowLocation" | "route" | "isMainWindow">;

// The views that only their own window shows, by the route flag that picks
// them. A window's page starts fetching its view's chunk as it starts
// (main.tsx), while the language loads, and draws its first frame once both
// are in: the view itself, at once, never a suspended placeholder that React
// would reveal late.
const VIEWS = {
  isNotchWindow: preloadableView(() => import("./layout/windows/NotchNotification"), (m) => m.NotchNotification),
  isContextWindow: preloadableView(() => import("./layout/windows/ContextWindow"), (m) => m.ContextWindow),
  isInputWindow: preloadableView(() => import("./layout/windows/InputWindow"), (m) => m.InputWindow),
  isListenWindow: preloadableView(() => import("./layout/windows/ListenWindow"), (m) => m.ListenWindow),
  isHelpWindow: preloadableView(() => import("./layout/windows/HelpWindow"), (m) => m.HelpWindow),
  isPanelWindow: preloadableView(() => import("./layout/windows/PanelWindow"), (m) => m.PanelWindow),
  isSuggestionsWindow: preloadableView(() => import("./layout/windows/SuggestionsWindow"), (m) => m.SuggestionsWindow),
  isNotesWindow: preloadableView(() => import("./layout/windows/NotesWindow"), (m) => m.NotesWindow),
  isHubBrightnessWindow: preloadableView(() => import("./layout/windows/HubBrightnessWindow"), (m) => m.HubBrightnessWindow),
  isAuthWindow: preloadableView(() => import("./common/auth/AuthComponent"), (m) => m.AuthComponent),
  isPermissionsWindow: preloadableView(() => import("./common/auth/PermissionsWindowRoute"), (m) => m.PermissionsWindowRoute),
  isUpdateWindow: preloadableView(() => import("./common/auth/UpdateWindowRoute"), (m) => m.UpdateWindowRoute),
  isDetachedNoteWindow: preloadableView(() => import("./layout/modals/DetachedNoteWindow"), (m) => m.DetachedNoteWindow),
} satisfies Record<RouteFlag, { preload: () => Promise<void> }>;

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
  return <VIEWS.isDetachedNoteWindow.View noteId={noteId} onClose={close} />;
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
    <VIEWS.isContextWindow.View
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
  { flag: "isNotchWindow", render: () => <VIEWS.isNotchWindow.View />, errorToast: false },
  {
    flag: "isContextWindow",
    render: ({ sizeRefs, vision }) => <ContextRoute vision={vision} sizeRef={sizeRefs.context} />,
    errorToast: true,
  },
  {
    flag: "isInputWindow",
    render: ({ sizeRefs, chatRefs, askChat }) => (
      <VIEWS.isInputWindow.View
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
    render: ({ sizeRefs }, { isDragging }) => <VIEWS.isListenWindow.View listenWindowSizeRef={sizeRefs.listen} isDragging={isDragging} />,
    errorToast: true,
  },
  { flag: "isHelpWindow", render: () => <VIEWS.isHelpWindow.View />, errorToast: true },
  {
    flag: "isPanelWindow",
    render: ({ sizeRefs }) => <VIEWS.isPanelWindow.View panelWindowSizeRef={sizeRefs.panel} />,
    errorToast: true,
  },
  {
    flag: "isSuggestionsWindow",
    render: ({ sizeRefs }) => <VIEWS.isSuggestionsWindow.View suggestionsWindowSizeRef={sizeRefs.suggestions} />,
    errorToast: true,
  },
  { flag: "isNotesWindow", render: () => <VIEWS.isNotesWindow.View />, errorToast: true },
  { flag: "isHubBrightnessWindow", render: () => <VIEWS.isHubBrightnessWindow.View />, errorToast: false },
  { flag: "isAuthWindow", render: () => <VIEWS.isAuthWindow.View />, errorToast: false },
  { flag: "isPermissionsWindow", render: () => <VIEWS.isPermissionsWindow.View />, errorToast: false },
  { flag: "isUpdateWindow", render: () => <VIEWS.isUpdateWindow.View />, errorToast: false },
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

/**
 * Starts fetching the chunk of the view the window's route shows, settled
 * once it is in (a failed load is tried again when the view is drawn); null
 * for the bar, which has none.
 */
export function loadRouteView(routes: WindowRoute): Promise<unknown> | null {
  const row = ROUTE_TABLE.find((r) => routes[r.flag]);
  return row ? VIEWS[row.flag].preload() : null;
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
