import { useEffect, useState } from "react";
import { appInfoApi } from "../../../lib/api/appInfoApi";
import { hasIpc } from "../../../lib/ipc";

// The HUD bar of the main window. For now it shows that the page loaded and
// which version answers on the native side.

type VersionState =
  | { status: "loading" }
  | { status: "ready"; version: string }
  | { status: "failed"; error: string };

function useNativeVersion(): VersionState {
  const [version, setVersion] = useState<VersionState>({ status: "loading" });
  useEffect(() => {
    if (!hasIpc()) {
      setVersion({ status: "failed", error: "no native bridge" });
      return;
    }
    let live = true;
    appInfoApi.getVersion().then(
      (v) => live && setVersion({ status: "ready", version: v }),
      (e: unknown) => live && setVersion({ status: "failed", error: String(e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function versionText(version: VersionState): string {
  switch (version.status) {
    case "loading":
      return "…";
    case "ready":
      return `v${version.version}`;
    case "failed":
      return `unavailable: ${version.error}`;
  }
}

export function HUB() {
  const version = useNativeVersion();
  return (
    <main
      data-testid="app-root"
      data-loaded="true"
      className="m-4 inline-flex items-baseline gap-3 rounded-full bg-(--theme-card) px-[18px] py-2.5 text-(--theme-text) shadow-[0_6px_24px_rgba(0,0,0,0.25)]"
    >
      <h1 className="m-0 text-base font-semibold">Kiru</h1>
      <p data-testid="version" className="m-0 text-[13px] opacity-75">
        {versionText(version)}
      </p>
    </main>
  );
}
