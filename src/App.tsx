import { useEffect, useState } from "react";
import { hasIpc, invokeCommand } from "./lib/ipc";

type VersionState =
  | { status: "loading" }
  | { status: "ready"; version: string }
  | { status: "failed"; error: string };

/** Start page until the real page frame lands: proves the bundle loaded and the bridge answers. */
export function App() {
  const [version, setVersion] = useState<VersionState>({ status: "loading" });

  useEffect(() => {
    if (!hasIpc()) {
      setVersion({ status: "failed", error: "no native bridge" });
      return;
    }
    invokeCommand<string>("get_version")
      .then((v) => setVersion({ status: "ready", version: v }))
      .catch((e: unknown) => setVersion({ status: "failed", error: String(e) }));
  }, []);

  return (
    <main className="start-card" data-testid="app-root" data-loaded="true">
      <h1>Kiru</h1>
      <p data-testid="version">
        {version.status === "loading" && "…"}
        {version.status === "ready" && `v${version.version}`}
        {version.status === "failed" && `unavailable: ${version.error}`}
      </p>
    </main>
  );
}
