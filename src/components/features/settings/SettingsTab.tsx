import { Bug, Globe, Send } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useToastHelpers } from "../../../contexts/ToastContext";
import { interpolate, translate, useTranslation } from "../../../i18n";
import { appInfoApi } from "../../../lib/api/appInfoApi";
import { useHasNotch } from "../../../hooks/useHasNotch";
import { clampPercent, updateApi } from "../../../lib/api/updateApi";
import { trackEvent } from "../../../lib/analytics";
import { FEEDBACK_NEW_ISSUE_URL, SUPPORT_EMAIL, WEBSITE_URL } from "../../../lib/buildSettings";
import { errorText } from "../../../lib/errors";
import type { UnlistenFn } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { useSettingsStore, type NotchNotificationMode } from "../../../stores/settingsStore";
import { Button, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Tooltip, TooltipContent, TooltipTrigger } from "../../ui";
import { LanguageSelect } from "../../common/LanguageSelect";
import { ResumeCard } from "./ResumeCard";
import { ConfirmResetModal, PanelSwitch, ResetSection } from "./SettingsRows";

// The settings tab of the panel: language, automatic deletion, notifications,
// the notch style where there is a notch, the résumé, support links, updates
// and the full reset.

const BUG_BODY = [
  "## Describe the bug",
  "",
  "## Steps to reproduce",
  "1.",
  "2.",
  "3.",
  "",
  "## Expected behavior",
  "",
  "## Actual behavior",
  "",
  "## Environment",
  "- App version:",
  "- OS:",
  "",
  "## Logs / screenshots",
  "",
  "## Additional context",
  "",
].join("\n");

const FEEDBACK_BODY = [
  "Hi Kiru team,",
  "",
  "I wanted to share feedback about the app:",
  "",
  "What I liked:",
  "",
  "What could be improved:",
  "",
  "My idea / suggestion:",
  "",
  "App version:",
  "OS:",
  "",
  "Thanks,",
].join("\n");

export function bugReportUrl(base: string = FEEDBACK_NEW_ISSUE_URL): string {
  const query = new URLSearchParams({ title: "[Bug] ", labels: "bug", body: BUG_BODY });
  return `${base}?${query.toString()}`;
}

export function feedbackMailUrl(address: string = SUPPORT_EMAIL): string {
  return `mailto:${address}?subject=${encodeURIComponent("[Kiru] Feedback")}&body=${encodeURIComponent(FEEDBACK_BODY)}`;
}

export const AUTO_DELETE_OPTIONS = [
  { value: "7", key: "after_7_days", english: "After 7 days" },
  { value: "30", key: "after_30_days", english: "After 30 days" },
  { value: "90", key: "after_90_days", english: "After 3 months" },
  { value: "0", key: "never_manual", english: "Never (manual)" },
] as const;

export interface SettingsTabProps {
  enableNotifications: boolean;
  setEnableNotifications: (enabled: boolean) => Promise<boolean>;
  appLanguage: string;
  setAppLanguage: (language: string) => void;
  resetSettings: () => Promise<boolean>;
  autoDeleteDays: number;
  setAutoDeleteDays: (days: number) => Promise<void> | void;
}

function Card({ title, description, children, testId }: { title: string; description?: string; children: ReactNode; testId?: string }) {
  return (
    <section className="flex flex-col gap-3 rounded-xl bg-(--theme-bg-hover) p-4" aria-label={title} data-testid={testId}>
      <div>
        <h3 className="text-sm font-semibold">{title}</h3>
        {description && <p className="text-xs opacity-60">{description}</p>}
      </div>
      {children}
    </section>
  );
}

function SupportButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="pill" size="icon" className="rounded-full" aria-label={label} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

interface UpdateState {
  checking: boolean;
  downloading: boolean;
  progress: number;
  version: string | null;
  status: string | null;
  error: string | null;
}

const IDLE_UPDATE: UpdateState = { checking: false, downloading: false, progress: 0, version: null, status: null, error: null };

function UpdatesSection() {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("settings", key, english);
  const [state, setState] = useState<UpdateState>(IDLE_UPDATE);
  const alive = useRef(true);
  const tsRef = useRef(ts);
  tsRef.current = ts;

  useEffect(() => {
    alive.current = true;
    const stops: UnlistenFn[] = [];
    const keep = (stop: UnlistenFn) => (alive.current ? stops.push(stop) : stop());
    Promise.resolve()
      .then(() =>
        updateApi.onProgress((percent) => {
          const value = clampPercent(percent);
          setState((s) => ({
            ...s,
            downloading: true,
            progress: value,
            status: interpolate(tsRef.current("update_downloading_status", "Downloading update… {{percent}}%"), { percent: Math.round(value) }),
          }));
        }),
      )
      .then(keep)
      .catch((error: unknown) => logger.warn("Failed to listen for update progress", { error: String(error) }));
    Promise.resolve()
      .then(() =>
        updateApi.onReady(() => {
          setState((s) => ({
            ...s,
            downloading: false,
            progress: 100,
            status: tsRef.current("update_ready_status", "Update installed. Restart to apply."),
          }));
        }),
      )
      .then(keep)
      .catch((error: unknown) => logger.warn("Failed to listen for update end", { error: String(error) }));
    return () => {
      alive.current = false;
      for (const stop of stops) stop();
    };
  }, []);

  const check = async () => {
    setState((s) => ({ ...s, checking: true, error: null, status: ts("checking_updates_status", "Checking for updates…") }));
    try {
      const answer = await updateApi.checkForUpdate();
      if (!alive.current) return;
      if (answer?.available === true && typeof answer.version === "string" && answer.version !== "") {
        const version = answer.version;
        setState((s) => ({ ...s, checking: false, version, status: interpolate(ts("update_available_status", "Update available: v{{version}}"), { version }) }));
      } else {
        setState((s) => ({ ...s, checking: false, version: null, status: ts("update_not_available_status", "Your app is up to date.") }));
      }
    } catch (error) {
      if (!alive.current) return;
      // "Checking for updates…" must not stand beside the failure.
      setState((s) => ({ ...s, checking: false, status: null, error: errorText(error) || ts("update_check_error_status", "Couldn't check for updates.") }));
    }
  };

  const download = async () => {
    setState((s) => ({ ...s, error: null, downloading: true, progress: 0, status: ts("update_start_download_status", "Starting download…") }));
    try {
      await updateApi.installUpdate();
    } catch (error) {
      if (!alive.current) return;
      // The status may already say the download finished ("update:ready"
      // comes before verification); it must not stand beside the failure.
      setState((s) => ({ ...s, downloading: false, status: null, error: errorText(error) || ts("update_download_error_status", "Download failed.") }));
    }
  };

  const label =
    state.version === null
      ? state.checking
        ? ts("checking_updates_btn", "Checking...")
        : ts("check_updates_btn", "Check for updates")
      : state.downloading
        ? ts("downloading_update_btn", "Downloading...")
        : ts("download_update_btn", "Download update");
  const busy = state.version === null ? state.checking : state.downloading;
  return (
    <Card title={ts("app_updates", "App updates")} description={ts("updates_help", "Check for and install updates automatically")} testId="settings-updates">
      <Button variant="pill" className="w-full" disabled={busy} onClick={() => void (state.version === null ? check() : download())}>
        {label}
      </Button>
      {state.downloading && <p className="text-xs tabular-nums" data-testid="update-percent">{`${Math.round(state.progress)}%`}</p>}
      {state.status && (
        <p className="text-xs opacity-80" data-testid="update-status">
          {state.status}
        </p>
      )}
      {state.error && (
        <p className="text-xs text-red-500" role="alert" data-testid="update-error">
          {state.error}
        </p>
      )}
    </Card>
  );
}

const NOTCH_MODES: { value: NotchNotificationMode; key: string; english: string }[] = [
  { value: "notch", key: "notch_notification_mode_notch", english: "Dynamic Island only" },
  { value: "inApp", key: "notch_notification_mode_inapp", english: "In app only" },
  { value: "both", key: "notch_notification_mode_both", english: "Both" },
];

function NotchSection() {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("settings", key, english);
  const mode = useSettingsStore((s) => s.settings.notchNotificationMode);
  const setMode = useSettingsStore((s) => s.setNotchNotificationMode);
  const hasNotch = useHasNotch();
  if (!hasNotch) return null;
  return (
    <Card title={ts("notch_notification_style", "Notification style")} description={ts("notch_notification_style_help", "Your Mac has a notch — choose where notifications appear.")}>
      <Select value={mode} onValueChange={(value) => setMode(value as NotchNotificationMode)}>
        <SelectTrigger aria-label={ts("notch_notification_style", "Notification style")}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {NOTCH_MODES.map((m) => (
            <SelectItem key={m.value} value={m.value}>
              {ts(m.key, m.english)}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Card>
  );
}

export function SettingsTab({
  enableNotifications,
  setEnableNotifications,
  appLanguage,
  setAppLanguage,
  resetSettings,
  autoDeleteDays,
  setAutoDeleteDays,
}: SettingsTabProps) {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("settings", key, english);
  const toast = useToastHelpers();
  const [confirmOpen, setConfirmOpen] = useState(false);

  const toggleNotifications = async (enabled: boolean) => {
    const ok = await setEnableNotifications(enabled);
    if (ok === false) toast.error(ts("toast_notifications_update_failed", "Couldn't update the notifications setting."));
  };

  const open = (url: string) => {
    appInfoApi.openExternal(url).catch((error: unknown) => logger.warn("Failed to open address", { error: String(error) }));
  };

  const confirmReset = async () => {
    setConfirmOpen(false);
    try {
      const ok = await resetSettings();
      setAppLanguage("en");
      // Told in the language the reset leaves, not the one it replaced.
      const now = (key: string, english: string) => translate("en", "settings", key, english);
      if (ok) toast.success(now("toast_reset_success", "Settings reset to defaults."));
      else toast.error(now("toast_reset_failed", "Couldn't reset all settings."));
    } catch {
      toast.error(ts("toast_reset_failed_now", "Couldn't reset settings right now."));
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="settings-tab">
      <Card title={ts("app_language", "Interface language")} description={ts("app_language_help", "Display language of the interface")} testId="settings-language">
        <LanguageSelect
          value={appLanguage}
          onValueChange={(code) => {
            setAppLanguage(code);
            trackEvent("settings.language_changed", { language: code });
          }}
          ariaLabel={ts("app_language", "Interface language")}
        />
      </Card>

      <Card title={ts("auto_delete_notes", "Automatic deletion of notes")} description={ts("auto_delete_help", "Automatically delete old data to free up space")} testId="settings-auto-delete">
        <Select value={String(autoDeleteDays)} onValueChange={(value) => void setAutoDeleteDays(Number(value))}>
          <SelectTrigger aria-label={ts("auto_delete_notes", "Automatic deletion of notes")}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {AUTO_DELETE_OPTIONS.map((o) => (
              <SelectItem key={o.value} value={o.value}>
                {ts(o.key, o.english)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Card>

      <Card title={ts("notifications", "Notifications")} description={ts("notifications_help", "Show system notifications for important events")} testId="settings-notifications">
        <PanelSwitch checked={enableNotifications} label={ts("notifications", "Notifications")} onCheckedChange={(on) => void toggleNotifications(on)} />
      </Card>

      <NotchSection />

      <ResumeCard />

      <Card title={ts("about_support_title", "About and support")} description={ts("about_support_help", "Website, bug reports and feedback.")} testId="settings-support">
        <div className="flex gap-2">
          <SupportButton label={ts("open_website_btn", "Open website")} onClick={() => open(WEBSITE_URL)}>
            <Globe aria-hidden />
          </SupportButton>
          <SupportButton label={ts("report_bug_btn", "Report a bug")} onClick={() => open(bugReportUrl())}>
            <Bug aria-hidden />
          </SupportButton>
          <SupportButton label={ts("send_feedback_btn", "Send feedback")} onClick={() => open(feedbackMailUrl())}>
            <Send aria-hidden />
          </SupportButton>
        </div>
      </Card>

      <UpdatesSection />

      <ResetSection variant="pill" showBorder={false} onReset={() => setConfirmOpen(true)} />
      <ConfirmResetModal
        isOpen={confirmOpen}
        onClose={() => setConfirmOpen(false)}
        onConfirm={() => void confirmReset()}
        title={ts("confirm_global_reset_title", "Reset settings")}
        message={ts("confirm_global_reset_message", "Do you really want to reset all settings to their defaults? This cannot be undone.")}
        confirmButtonText={ts("confirm_reset_button", "Reset")}
      />
    </div>
  );
}
