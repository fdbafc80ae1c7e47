import { Activity, Keyboard, Palette, Settings, User, type LucideIcon } from "lucide-react";
import { useEffect, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { cn } from "../../../lib/utils";
import { useSettingsStore } from "../../../stores/settingsStore";
import { AccountTab } from "../../features/settings/AccountTab";
import { ActivityTab } from "../../features/settings/ActivityTab";
import { AppAppearanceSettings } from "../../features/settings/AppAppearanceSettings";
import { SettingsTab } from "../../features/settings/SettingsTab";
import { ShortcutsTab } from "../../features/settings/ShortcutsTab";
import { StylesTab } from "../../features/theme";

// The settings panel (route "panel"; its own chunk): a column of tab buttons
// and the chosen tab under its header. The tab chosen last is remembered
// across starts. The panel never closes itself: its window is shown and
// hidden from outside.

export const PANEL_LAST_TAB_KEY = "panel-last-tab";

export const PANEL_TABS = ["settings", "styles", "shortcuts", "activity", "account"] as const;
export type PanelTab = (typeof PANEL_TABS)[number];

interface TabInfo {
  id: PanelTab;
  icon: LucideIcon;
  label: [string, string];
  subtitle: [string, string] | null;
  savedAutomatically: boolean;
}

const TABS: readonly TabInfo[] = [
  { id: "settings", icon: Settings, label: ["settings", "Settings"], subtitle: ["configure_experience", "Configure your Kiru AI experience"], savedAutomatically: true },
  { id: "styles", icon: Palette, label: ["styles", "Styles"], subtitle: ["customize_themes_colors", "Customize the interface's themes and colours"], savedAutomatically: true },
  { id: "shortcuts", icon: Keyboard, label: ["shortcuts", "Shortcuts"], subtitle: ["customize_shortcuts", "Customize keyboard shortcuts"], savedAutomatically: true },
  { id: "activity", icon: Activity, label: ["activity", "Activity"], subtitle: ["review_activity", "Review your recent activity"], savedAutomatically: false },
  { id: "account", icon: User, label: ["account", "Account"], subtitle: null, savedAutomatically: false },
];

function isPanelTab(value: unknown): value is PanelTab {
  return typeof value === "string" && (PANEL_TABS as readonly string[]).includes(value);
}

/** The tab to open on: the remembered one when it is one of ours. */
export function initialPanelTab(): PanelTab {
  try {
    const stored = window.localStorage.getItem(PANEL_LAST_TAB_KEY);
    return isPanelTab(stored) ? stored : "settings";
  } catch {
    return "settings";
  }
}

function rememberTab(tab: PanelTab): void {
  try {
    window.localStorage.setItem(PANEL_LAST_TAB_KEY, tab);
  } catch {
    /* storage refused: the next start opens on the settings tab */
  }
}

export interface PanelWindowProps {
  panelWindowSizeRef: RefObject<HTMLDivElement | null>;
  onClose?: () => void;
}

function SettingsTabMounted() {
  const enableNotifications = useSettingsStore((s) => s.settings.enableNotifications);
  const appLanguage = useSettingsStore((s) => s.settings.appLanguage);
  const autoDeleteDays = useSettingsStore((s) => s.settings.autoDeleteDays);
  const setEnableNotifications = useSettingsStore((s) => s.setEnableNotifications);
  const setAppLanguage = useSettingsStore((s) => s.setAppLanguage);
  const resetSettings = useSettingsStore((s) => s.resetSettings);
  const setAutoDeleteDays = useSettingsStore((s) => s.setAutoDeleteDays);
  return (
    <div className="flex flex-col gap-3">
      {/* The Dock section leads the tab; it draws nothing where there is no Dock. */}
      <AppAppearanceSettings />
      <SettingsTab
      enableNotifications={enableNotifications}
      setEnableNotifications={setEnableNotifications}
      appLanguage={appLanguage}
      setAppLanguage={setAppLanguage}
      resetSettings={resetSettings}
      autoDeleteDays={autoDeleteDays}
      setAutoDeleteDays={setAutoDeleteDays}
      />
    </div>
  );
}

function AccountTabMounted() {
  const restartTutorial = useSettingsStore((s) => s.restartTutorial);
  return <AccountTab restartTutorial={restartTutorial} />;
}

function tabContent(tab: PanelTab): ReactNode {
  switch (tab) {
    case "settings":
      return <SettingsTabMounted />;
    case "styles":
      return <StylesTab />;
    case "activity":
      return <ActivityTab />;
    case "account":
      return <AccountTabMounted />;
    case "shortcuts":
      return <ShortcutsTab />;
  }
}

function TabButton({ info, active, onSelect, label }: { info: TabInfo; active: boolean; onSelect: () => void; label: string }) {
  const Icon = info.icon;
  return (
    <button
      type="button"
      aria-label={label}
      aria-current={active ? "page" : undefined}
      data-tab={info.id}
      onClick={onSelect}
      className={cn(
        "flex size-9 items-center justify-center rounded-full transition-colors",
        active ? "bg-(--button-pill-active-bg) text-(--button-pill-active-fg)" : "bg-(--button-pill-bg) text-(--theme-text)",
      )}
    >
      <Icon size={16} aria-hidden />
    </button>
  );
}

export function PanelWindow({ panelWindowSizeRef }: PanelWindowProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<PanelTab>(initialPanelTab);

  useEffect(() => rememberTab(tab), [tab]);

  const select = (id: PanelTab) => {
    setTab(id);
    trackEvent("settings.tab_opened", { tab: id });
  };

  const info = TABS.find((x) => x.id === tab) ?? TABS[0];
  const label = (x: TabInfo) => t("tabs", x.label[0], x.label[1]);
  const top = TABS.filter((x) => x.id !== "account");
  const account = TABS.find((x) => x.id === "account")!;

  return (
    <div className="glass-card flex h-full w-full flex-col overflow-hidden rounded-2xl text-(--theme-text)" data-testid="panel-window">
      <div ref={panelWindowSizeRef} className="flex h-full min-h-0 flex-1">
        <nav aria-label={t("panel", "navigation_label", "Settings navigation")} className="flex w-14 shrink-0 flex-col items-center gap-2 border-r border-white/10 py-3">
          {top.map((x) => (
            <TabButton key={x.id} info={x} label={label(x)} active={tab === x.id} onSelect={() => select(x.id)} />
          ))}
          <div className="mt-auto w-6 border-t border-white/10" />
          <TabButton info={account} label={label(account)} active={tab === "account"} onSelect={() => select("account")} />
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <header className="flex items-start justify-between gap-3 px-5 pt-4 pb-3">
            <div>
              <h1 className="text-base font-semibold" data-testid="panel-title">
                {label(info)}
              </h1>
              {info.subtitle && <p className="text-xs opacity-60">{t("panel", info.subtitle[0], info.subtitle[1])}</p>}
            </div>
            {info.savedAutomatically && (
              <span className="flex items-center gap-1.5 text-xs opacity-70" data-testid="panel-saved">
                <span className="size-2 rounded-full bg-green-500" aria-hidden />
                {t("panel", "saved_automatically", "Saved automatically")}
              </span>
            )}
          </header>
          <div className="min-h-0 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden flex-1 overflow-y-auto px-5 pb-5" data-testid={`panel-tab-${tab}`}>
            {tabContent(tab)}
          </div>
        </div>
      </div>
    </div>
  );
}
