import { X } from "lucide-react";
import { useEffect, useId, type KeyboardEvent } from "react";
import { useTranslation } from "../../../i18n";
import type { Theme, ThemeColorKey, ThemeColors } from "../../../stores/themeStore";
import { Button } from "../../ui";
import { ThemeColorRow } from "./ColorPicker";

/** What the dialog works on: a copy of a user theme, or a preview of the current theme's colours. */
export type EditorSession =
  | { kind: "edit"; theme: Theme }
  | { kind: "preview"; remembered: Theme; colors: ThemeColors; name: string };

export interface ThemeEditorDialogProps {
  session: EditorSession;
  onColorChange: (key: ThemeColorKey, value: string) => void;
  onNameChange: (name: string) => void;
  onSave: () => void;
  onCancel: () => void;
}

function colorsOf(session: EditorSession): ThemeColors {
  return session.kind === "edit" ? session.theme.colors : session.colors;
}

/** The colour rows shared by both modes. */
function ColorRows({ colors, onChange }: { colors: ThemeColors; onChange: (key: ThemeColorKey, value: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-4">
      <ThemeColorRow
        colors={colors}
        colorKey="background"
        label={t("theme_tab", "background")}
        description={t("theme_tab", "background_description")}
        onChange={onChange}
      />
      <ThemeColorRow
        colors={colors}
        colorKey="backgroundSolid"
        label={t("theme_tab", "background_solid_mode")}
        description={t("theme_tab", "background_solid_mode_description")}
        fallback={colors.background}
        onChange={onChange}
      />
      <ThemeColorRow
        colors={colors}
        colorKey="text"
        label={t("theme_tab", "text")}
        description={t("theme_tab", "text_description")}
        onChange={onChange}
      />
    </div>
  );
}

/** The name a new theme is offered: the remembered theme's shown name and the custom suffix. */
function proposedName(remembered: Theme, t: ReturnType<typeof useTranslation>["t"]): string {
  const shown = remembered.isDefault ? t("theme_tab", remembered.id, remembered.name) : remembered.name;
  return `${shown} ${t("theme_tab", "custom_suffix")}`;
}

function PreviewFooter({
  session,
  onNameChange,
  onSave,
  onCancel,
}: Omit<ThemeEditorDialogProps, "onColorChange" | "session"> & { session: Extract<EditorSession, { kind: "preview" }> }) {
  const { t } = useTranslation();
  const nameId = useId();
  const canSave = session.name.trim() !== "";
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && canSave) onSave();
  };
  return (
    <>
      <p role="status" className="rounded-md bg-(--theme-bg-hover) px-3 py-2 text-xs text-(--theme-text-secondary)">
        {t("theme_tab", "preview_mode_active")}
      </p>
      <label htmlFor={nameId} className="text-sm font-medium text-(--theme-text)">
        {t("theme_tab", "new_theme_name_label")}
      </label>
      <input
        id={nameId}
        type="text"
        value={session.name}
        placeholder={proposedName(session.remembered, t)}
        onChange={(event) => onNameChange(event.target.value)}
        onKeyDown={onKeyDown}
        className="rounded-md border border-(--theme-border) bg-transparent px-2 py-1.5 text-sm text-(--theme-text) outline-none focus-visible:ring-2 focus-visible:ring-(--ring)"
      />
      <div className="flex justify-end gap-2">
        <Button type="button" variant="pill" size="sm" onClick={onCancel}>
          {t("settings", "cancel")}
        </Button>
        <Button type="button" variant="pillActive" size="sm" disabled={!canSave} onClick={onSave}>
          {session.remembered.isDefault ? t("theme_tab", "create") : t("theme_tab", "save_as_new")}
        </Button>
      </div>
    </>
  );
}

/** Edits a user theme's colours, or previews new colours for the current theme. */
export function ThemeEditorDialog({ session, onColorChange, onNameChange, onSave, onCancel }: ThemeEditorDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") onCancel();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [onCancel]);
  const title =
    session.kind === "edit" ? `${t("theme_tab", "edit")}: ${session.theme.name}` : t("theme_tab", "customize_colors");
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-(--theme-overlay) p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="glass-card flex w-full max-w-md flex-col gap-4 rounded-2xl border border-(--theme-border) p-5"
      >
        <div className="flex items-center justify-between">
          <h3 id={titleId} className="text-base font-semibold text-(--theme-text)">
            {title}
          </h3>
          <button
            type="button"
            aria-label={t("theme_tab", "close")}
            onClick={onCancel}
            className="flex size-7 cursor-pointer items-center justify-center rounded-full text-(--theme-text-secondary) hover:bg-(--theme-bg-hover)"
          >
            <X className="size-4" />
          </button>
        </div>
        <ColorRows colors={colorsOf(session)} onChange={onColorChange} />
        {session.kind === "preview" ? (
          <PreviewFooter session={session} onNameChange={onNameChange} onSave={onSave} onCancel={onCancel} />
        ) : (
          <div className="flex justify-end gap-2">
            <Button type="button" variant="pill" size="sm" onClick={onCancel}>
              {t("settings", "cancel")}
            </Button>
            <Button type="button" variant="pillActive" size="sm" onClick={onSave}>
              {t("theme_tab", "save_changes")}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}
