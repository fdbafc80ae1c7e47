import { AudioLines, FileText, History, Languages, ListChecks, ScrollText } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../ui/Tooltip";
import "../../../styles/motion.css";

/** The side panels of the listen window; null is the bare answer view. */
export type ListenPanel = "requests" | "transcript" | "translate" | "history" | "context";

export interface ListenSidebarProps {
  activePanel: ListenPanel | null;
  isListening: boolean;
  hasListenContext: boolean;
  translationEnabled: boolean;
  onPanelChange: (panel: ListenPanel | null) => void;
}

interface SidebarButtonProps {
  label: string;
  icon: ReactNode;
  active: boolean;
  /** Lit without being the open panel (translation on). */
  highlighted?: boolean;
  onPress: () => void;
  badge?: ReactNode;
  testId: string;
}

function SidebarButton({ label, icon, active, highlighted = false, onPress, badge, testId }: SidebarButtonProps) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={label}
          aria-pressed={active}
          data-testid={testId}
          data-active={active ? "true" : "false"}
          data-highlighted={highlighted ? "true" : "false"}
          onClick={onPress}
          className={cn(
            "no-drag relative flex size-9 shrink-0 cursor-pointer items-center justify-center rounded-md transition-colors",
            active ? "bg-(--button-pill-active-bg) text-white" : "text-(--theme-icon) hover:bg-(--theme-icon-bg)",
            highlighted && !active && "text-sky-400 ring-1 ring-sky-400/60",
          )}
        >
          {icon}
          {badge}
        </button>
      </TooltipTrigger>
      <TooltipContent side="right" sideOffset={6} className="whitespace-nowrap px-2 py-1 text-[10px] text-white">
        {label}
      </TooltipContent>
    </Tooltip>
  );
}

/**
 * The column of panel buttons on the left of the listen window. Pressing the
 * button of the open panel closes it; "Listen" always shows the answers alone.
 */
export function ListenSidebar({ activePanel, isListening, hasListenContext, translationEnabled, onPanelChange }: ListenSidebarProps) {
  const { t } = useTranslation();
  const toggle = (panel: ListenPanel) => onPanelChange(activePanel === panel ? null : panel);
  const panels: Array<{ panel: ListenPanel; key: string; english: string; icon: ReactNode }> = [
    { panel: "requests", key: "requests_title", english: "Requests", icon: <ListChecks size={16} /> },
    { panel: "transcript", key: "transcript_suffix", english: "Transcript", icon: <ScrollText size={16} /> },
    { panel: "context", key: "context.button", english: "Context", icon: <FileText size={16} /> },
    { panel: "history", key: "history_title", english: "Conversation history", icon: <History size={16} /> },
    { panel: "translate", key: "translate", english: "Translate", icon: <Languages size={16} /> },
  ];
  return (
    <nav className="flex w-12 shrink-0 flex-col items-center gap-1 py-2" data-testid="listen-sidebar" data-listening={isListening ? "true" : "false"}>
      <SidebarButton
        testId="listen-sidebar-listen"
        label={t("listen", "listen_suffix", "Listen")}
        active={activePanel === null}
        onPress={() => onPanelChange(null)}
        icon={<AudioLines size={16} className={cn(isListening && "kiru-step-pulse text-emerald-400")} />}
      />
      {panels.map(({ panel, key, english, icon }) => (
        <SidebarButton
          key={panel}
          testId={`listen-sidebar-${panel}`}
          label={t("listen", key, english)}
          active={activePanel === panel}
          highlighted={panel === "translate" && translationEnabled}
          onPress={() => toggle(panel)}
          icon={icon}
          badge={
            panel === "context" && hasListenContext ? (
              <span data-testid="listen-context-dot" className="absolute right-1 top-1 size-2 rounded-full bg-emerald-400" />
            ) : undefined
          }
        />
      ))}
    </nav>
  );
}
