import { useId, useState } from "react";
import { useTranslation } from "../../../i18n";
import { useSettingsStore } from "../../../stores/settingsStore";
import { Button } from "../../ui";
import { ThemeEditor } from "./ThemeEditor";

function ConfirmResetDialog({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  return (
    // The backdrop: Escape from anywhere in the dialog cancels.
    <div
      role="presentation"
      className="fixed inset-0 z-50 flex items-center justify-center bg-(--theme-overlay) p-4"
      onKeyDown={(event) => {
        if (event.key === "Escape") onCancel();
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="glass-card flex w-full max-w-sm flex-col gap-3 rounded-2xl border border-(--theme-border) p-5"
      >
        <h3 id={titleId} className="text-base font-semibold text-(--theme-text)">
          {t("settings", "confirm_reset_title")}
        </h3>
        <p className="text-sm text-(--theme-text-secondary)">{t("settings", "confirm_reset_message")}</p>
        <div className="flex justify-end gap-2">
          {/* eslint-disable-next-line jsx-a11y/no-autofocus -- a destructive dialog opens on its safe choice */}
          <Button type="button" variant="pill" size="sm" onClick={onCancel} autoFocus>
            {t("settings", "cancel")}
          </Button>
          <Button type="button" variant="danger" size="sm" onClick={onConfirm}>
            {t("settings", "confirm_reset_button")}
          </Button>
        </div>
      </div>
    </div>
  );
}

/** The settings panel's "styles" tab: the themes section and the reset of the style settings. */
export function StylesTab() {
  const { t } = useTranslation();
  const resetStyleSettings = useSettingsStore((state) => state.resetStyleSettings);
  const [confirming, setConfirming] = useState(false);
  return (
    <div className="flex flex-col gap-6">
      <h2 className="text-lg font-semibold text-(--theme-text)">{t("theme_tab", "title")}</h2>
      <ThemeEditor />
      <Button type="button" variant="pill" size="sm" className="self-start" onClick={() => setConfirming(true)}>
        {t("settings", "reset_styles")}
      </Button>
      {confirming && (
        <ConfirmResetDialog
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void resetStyleSettings();
          }}
        />
      )}
    </div>
  );
}
