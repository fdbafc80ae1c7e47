import { useEffect, useRef, useState } from "react";
import { useTranslation } from "../../i18n";
import { listenApi } from "../../lib/api/listenApi";
import { listenContextApi } from "../../lib/api/listenContextApi";
import type { UnlistenFn } from "../../lib/ipc";

export interface ListenContextSourcesProps {
  /** Raised after every document change, so the line reloads. */
  refreshCounter: number;
  removeVision: boolean;
  onRemoveVision: () => void;
}

/** The sources line of the context workspace: the last Vision analysis, when there is one. */
export function ListenContextSources({ refreshCounter, removeVision, onRemoveVision }: ListenContextSourcesProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const [hasVision, setHasVision] = useState(false);
  const latest = useRef(0);

  const reload = useRef(() => {});
  reload.current = () => {
    const mine = ++latest.current;
    listenContextApi.getListenContextSources().then(
      (answer) => {
        if (mine !== latest.current) return;
        const screen = answer?.context?.screenContext;
        setHasVision(typeof screen === "string" && screen.trim() !== "");
      },
      () => {},
    );
  };

  useEffect(() => {
    reload.current();
  }, [refreshCounter]);

  useEffect(() => {
    const offs: Array<Promise<UnlistenFn>> = [listenApi.onContextApplied, listenApi.onConnected, listenApi.onDisconnected].map((on) =>
      Promise.resolve()
        .then(() => on(() => reload.current()))
        .catch(() => () => {}),
    );
    return () => offs.forEach((off) => void off.then((f) => f()));
  }, []);

  if (!hasVision) return null;
  return (
    <div className="flex items-center gap-2 text-xs" data-testid="context-sources">
      <span className="opacity-70">{tl("context.vision_source", "Last Vision analysis")}</span>
      <button type="button" disabled={removeVision} onClick={onRemoveVision} className="rounded bg-white/10 px-2 py-0.5 disabled:opacity-50">
        {removeVision ? tl("context.vision_pending", "Vision will be removed on save") : tl("context.vision_remove", "Remove Vision on save")}
      </button>
    </div>
  );
}
