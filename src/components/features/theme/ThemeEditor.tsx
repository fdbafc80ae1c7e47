import { useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import {
  BUILT_IN_THEMES,
  themeVariable,
  useThemeStore,
  type Theme,
  type ThemeColorKey,
  type ThemeColors,
  type ThemeMode,
} from "../../../stores/themeStore";
import { Button } from "../../ui";
import { ThemeCard, type ComputedThemeColors } from "./ThemeCard";
import { ThemeEditorDialog, type EditorSession } from "./ThemeEditorDialog";

// The themes section of the settings panel: the appearance mode, the list of
// themes, the background opacity, and the colour editor.

const MODE_BUTTONS: readonly { mode: ThemeMode; style?: CSSProperties }[] = [
  { mode: "light", style: { background: "#f5f5f5", color: "#000" } },
  { mode: "dark", style: { background: "#0f0f0f", color: "#fff" } },
  { mode: "system" },
  { mode: "custom" },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-sm font-semibold text-(--theme-text)">{title}</h3>
      {children}
    </section>
  );
}

function AppearanceModes() {
  const { t } = useTranslation();
  const currentMode = useThemeStore((state) => state.currentMode);
  const setMode = useThemeStore((state) => state.setMode);
  return (
    <div className="flex gap-2">
      {MODE_BUTTONS.map(({ mode, style }) => {
        const active = mode === currentMode;
        return (
          <Button
            key={mode}
            type="button"
            size="sm"
            variant={!style && active ? "pillActive" : "pill"}
            aria-pressed={active}
            data-mode={mode}
            style={style}
            onClick={() => setMode(mode)}
            className={cn("flex-1", active && "ring-2 ring-(--theme-primary) ring-offset-1")}
          >
            {t("theme_tab", mode)}
          </Button>
        );
      })}
    </div>
  );
}

function readComputedColors(): ComputedThemeColors {
  const computed = getComputedStyle(document.documentElement);
  return {
    background: computed.getPropertyValue("--theme-background").trim(),
    text: computed.getPropertyValue("--theme-text").trim(),
  };
}

function BackgroundOpacitySlider() {
  const { t } = useTranslation();
  const opacity = useThemeStore((state) => state.backgroundOpacity);
  const setBackgroundOpacity = useThemeStore((state) => state.setBackgroundOpacity);
  return (
    <div className="flex items-center gap-3 text-xs text-(--theme-text-secondary)">
      <span>{t("theme_tab", "transparent_mode")}</span>
      <input
        type="range"
        min={0}
        max={100}
        value={opacity}
        aria-label={t("theme_tab", "background_opacity", "Background opacity")}
        onChange={(event) => setBackgroundOpacity(Number(event.target.value))}
        className="flex-1 accent-(--button-pill-active-bg)"
      />
      <span>{t("theme_tab", "solid_mode")}</span>
      <span className="w-10 text-right tabular-nums text-(--theme-text)">{opacity}%</span>
    </div>
  );
}

/** A colour change of the working copy: a new background is also the card colour. */
function withColor(colors: ThemeColors, key: ThemeColorKey, value: string): ThemeColors {
  return key === "background" ? { ...colors, background: value, card: value } : { ...colors, [key]: value };
}

/** The dialog's session and what each of its actions does to the store and the document. */
function useEditorSession() {
  const store = useThemeStore;
  const [session, setSession] = useState<EditorSession | null>(null);
  // A duplicated theme waits here until the editor is next opened.
  const [pendingEdit, setPendingEdit] = useState<Theme | null>(null);
  const root = document.documentElement;

  const open = () => {
    if (pendingEdit) {
      setSession({ kind: "edit", theme: structuredClone(pendingEdit) });
      setPendingEdit(null);
    } else if (session?.kind !== "preview") {
      const current = store.getState().currentTheme;
      setSession({ kind: "preview", remembered: current, colors: { ...current.colors }, name: "" });
    }
  };

  const changeColor = (key: ThemeColorKey, value: string) => {
    if (!session) return;
    if (session.kind === "edit") {
      const colors = withColor(session.theme.colors, key, value);
      root.style.setProperty(themeVariable(key), value);
      if (key === "background") root.style.setProperty("--theme-card", value);
      setSession({ kind: "edit", theme: { ...session.theme, colors } });
    } else {
      const colors = withColor(session.colors, key, value);
      for (const [name, entry] of Object.entries(colors)) {
        if (entry !== "") root.style.setProperty(themeVariable(name), String(entry));
      }
      store.getState().broadcastPreview(colors);
      setSession({ ...session, colors });
    }
  };

  const cancel = () => {
    if (!session) return;
    if (session.kind === "preview") store.getState().setTheme(session.remembered.id);
    else store.getState().applyThemeToDOM(true); // take back the live colours of the dropped copy
    setSession(null);
  };

  const save = () => {
    if (!session) return;
    const state = store.getState();
    if (session.kind === "edit") {
      state.updateCustomTheme(session.theme.id, { colors: session.theme.colors });
    } else {
      const name = session.name.trim();
      if (name === "") return;
      state.setTheme(state.createCustomTheme(name, session.colors));
    }
    setSession(null);
  };

  return {
    session,
    open,
    changeColor,
    changeName: (name: string) => session?.kind === "preview" && setSession({ ...session, name }),
    cancel,
    save,
    edit: (theme: Theme) => setSession({ kind: "edit", theme: structuredClone(theme) }),
    duplicate: (theme: Theme) => {
      const id = store.getState().duplicateTheme(theme.id, `${theme.name} Copy`);
      const copy = id === undefined ? undefined : store.getState().getThemeById(id);
      if (copy) setPendingEdit(copy);
    },
  };
}

export function ThemeEditor() {
  const { t } = useTranslation();
  const currentTheme = useThemeStore((state) => state.currentTheme);
  const customThemes = useThemeStore((state) => state.customThemes);
  const { setTheme, deleteCustomTheme } = useThemeStore.getState();
  const editor = useEditorSession();
  const computed = readComputedColors();

  return (
    <div className="flex flex-col gap-6">
      <Section title={t("theme_tab", "appearance_mode")}>
        <AppearanceModes />
      </Section>

      <Section title={t("theme_tab", "available_themes")}>
        <div role="list" className="flex flex-col gap-2">
          {[...BUILT_IN_THEMES, ...customThemes].map((theme) => (
            <ThemeCard
              key={theme.id}
              theme={theme}
              active={theme.id === currentTheme.id}
              computed={computed}
              onApply={(chosen) => setTheme(chosen.id)}
              onEdit={editor.edit}
              onDelete={(chosen) => deleteCustomTheme(chosen.id)}
              onDuplicate={editor.duplicate}
            />
          ))}
        </div>
      </Section>

      <Section title={t("theme_tab", "background_style")}>
        <BackgroundOpacitySlider />
      </Section>

      <Section title={t("theme_tab", "customize_colors")}>
        <p className="text-xs text-(--theme-text-secondary)">{t("theme_tab", "create_theme_instruction")}</p>
        <Button type="button" variant="pillActive" size="sm" className="self-start" onClick={editor.open}>
          {t("theme_tab", "customize_colors")}
        </Button>
      </Section>

      {editor.session && (
        <ThemeEditorDialog
          session={editor.session}
          onColorChange={editor.changeColor}
          onNameChange={editor.changeName}
          onSave={editor.save}
          onCancel={editor.cancel}
        />
      )}
    </div>
  );
}
