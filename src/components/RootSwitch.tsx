import { lazy, Suspense, useMemo, useState, type ComponentType, type ReactNode, type RefObject } from "react";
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

// Picks the window's view from its route. Every view comes from a chunk of
// its own, so a window parses and runs only the code of what it shows; the
// main chunk holds what every window needs (React, the stores, the texts,
// the onboarding flow). The page starts fetching its view's chunk as it
// starts (`preloadWindowView`), so it arrives while the texts load and the
// tree mounts; the main window waits for the bar's before drawing it
// (`preloadHudView`).

/** A view from a chunk of its own, with the fetch of that chunk. */
type LazyView<P extends object> = ComponentType<P> & {
  /** Fetches the chunk; settles once the view draws without waiting, rejects when the fetch failed. */
  preload: () => Promise<unknown>;
};

/**
 * A lazily loaded view, taken from a module's named export, that can be
 * fetched ahead: once `preload` has settled, the view draws in the same
 * render that first asks for it, without suspending (the bar is drawn
 * synchronously just before its window is shown, and a suspended render
 * would show an empty window). Asked for earlier, it suspends like any lazy
 * view. A failed fetch is tried again by the render, whose failure reaches
 * the error boundary.
 */
function lazyView<P extends object, K extends string>(load: () => Promise<Record<K, ComponentType<P>>>, name: K): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  const preload = () =>
    load().then((module) => {
      loaded = module[name];
      return loaded;
    });
  const Lazy = lazy(async () => ({ default: await preload() })) as unknown as ComponentType<P>;
  function View(props: P) {
    // Chosen once per mount: switching from the lazy wrapper to the view would mount it anew.
    const [Shown] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return <Shown {...props} />;
  }
  return Object.assign(View, { preload });
}

const NotchNotification = lazyView(() => import("./layout/windows/NotchNotification"), "NotchNotification");
const HelpWindow = lazyView(() => import("./layout/windows/HelpWindow"), "HelpWindow");
const AuthComponent = lazyView(() => import("./common/auth/AuthComponent"), "AuthComponent");
const PermissionsWindowRoute = lazyView(() => import("./common/auth/PermissionsWindowRoute"), "PermissionsWindowRoute");
const UpdateWindowRoute = lazyView(() => import("./common/auth/UpdateWindowRoute"), "UpdateWindowRoute");
const HUB = lazyView(() => import("./layout/windows/HUB"), "HUB");
const ContextWindow = lazyView(() => import("./layout/windows/ContextWindow"), "ContextWindow");
const InputWindow = lazyView(() => import("./layout/windows/InputWindow"), "InputWindow");
const ListenWindow = lazyView(() => import("./layout/windows/ListenWindow"), "ListenWindow");
const PanelWindow = lazyView(() => import("./layout/windows/PanelWindow"), "PanelWindow");
const SuggestionsWindow = lazyView(() => import("./layout/windows/SuggestionsWindow"), "SuggestionsWindow");
const NotesWindow = lazyView(() => import("./layout/windows/NotesWindow"), "NotesWindow");
const HubBrightnessWindow = lazyView(() => import("./layout/windows/HubBrightnessWindow"), "HubBrightnessWindow");
const DetachedNoteWindow = lazyView(() => import("./layout/modals/DetachedNoteWindow"), "DetachedNoteWindow");

/** Fetches the bar's chunk; settles once the bar draws without waiting. Rejects when the fetch failed. */
export const preloadHudView: () => Promise<unknown> = HUB.preload;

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

type RouteFlag = Exclude<keyof WindowRoute, "windowLocation" | "route" | "isMainWindow">;

interface RouteRow {
  flag: RouteFlag;
  /** The chunk of the row's view, fetched as the page starts. */
  preload: () => Promise<unknown>;
  render: (props: RootSwitchProps, frame: FrameState) => ReactNode;
  /** Whether the window shows the error toast after its view. */
  errorToast: boolean;
}

/** Tried in order; the first row whose flag is set wins, else the HUD bar. */
export const ROUTE_TABLE: readonly RouteRow[] = [
  { flag: "isNotchWindow", preload: NotchNotification.preload, render: () => <NotchNotification />, errorToast: false },
  {
    flag: "isContextWindow",
    preload: ContextWindow.preload,
    render: ({ sizeRefs, vision }) => <ContextRoute vision={vision} sizeRef={sizeRefs.context} />,
    errorToast: true,
  },
  {
    flag: "isInputWindow",
    preload: InputWindow.preload,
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
    preload: ListenWindow.preload,
    render: ({ sizeRefs }, { isDragging }) => <ListenWindow listenWindowSizeRef={sizeRefs.listen} isDragging={isDragging} />,
    errorToast: true,
  },
  { flag: "isHelpWindow", preload: HelpWindow.preload, render: () => <HelpWindow />, errorToast: true },
  {
    flag: "isPanelWindow",
    preload: PanelWindow.preload,
    render: ({ sizeRefs }) => <PanelWindow panelWindowSizeRef={sizeRefs.panel} />,
    errorToast: true,
  },
  {
    flag: "isSuggestionsWindow",
    preload: SuggestionsWindow.preload,
    render: ({ sizeRefs }) => <SuggestionsWindow suggestionsWindowSizeRef={sizeRefs.suggestions} />,
    errorToast: true,
  },
  { flag: "isNotesWindow", preload: NotesWindow.preload, render: () => <NotesWindow />, errorToast: true },
  {
    flag: "isHubBrightnessWindow",
    preload: HubBrightnessWindow.preload,
    render: () => <HubBrightnessWindow />,
    errorToast: false,
  },
  { flag: "isAuthWindow", preload: AuthComponent.preload, render: () => <AuthComponent />, errorToast: false },
  {
    flag: "isPermissionsWindow",
    preload: PermissionsWindowRoute.preload,
    render: () => <PermissionsWindowRoute />,
    errorToast: false,
  },
  { flag: "isUpdateWindow", preload: UpdateWindowRoute.preload, render: () => <UpdateWindowRoute />, errorToast: false },
  {
    flag: "isDetachedNoteWindow",
    preload: DetachedNoteWindow.preload,
    render: ({ routes }) => <DetachedNoteRoute route={routes.route} />,
    errorToast: false,
  },
];

const HUD_ROW: Omit<RouteRow, "flag"> = {
  preload: HUB.preload,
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

function rowOf(routes: WindowRoute): Omit<RouteRow, "flag"> {
  return ROUTE_TABLE.find((r) => routes[r.flag]) ?? HUD_ROW;
}

/**
 * Starts fetching the chunk of the window's view, so it arrives while the
 * page loads its texts and mounts rather than after. Never rejects: a
 * failed fetch is tried again when the view is drawn, and that one reaches
 * the error boundary.
 */
export function preloadWindowView(routes: WindowRoute): Promise<void> {
  return Promise.resolve()
    .then(() => rowOf(routes).preload())
    .then(
      () => {},
      () => {},
    );
}

export function RootSwitch(props: RootSwitchProps) {
  const [isDragging, setDragging] = useState(false);
  useDockDrag(dockWindowOf(props.routes), isDragging, setDragging);
  const row = rowOf(props.routes);
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>{row.render(props, { isDragging })}</Suspense>
      {row.errorToast && <ErrorToast />}
    </ErrorBoundary>
  );
}
