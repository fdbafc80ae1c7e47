import type { ReactNode } from "react";
import { cn } from "../../../lib/utils";

// The building blocks of a settings page: a titled section and a row with a
// label, its description and the control at the end.

export function SettingsSection({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={cn("flex flex-col gap-2", className)} aria-label={title}>
      <h2 className="text-xs font-semibold tracking-wide uppercase opacity-60">{title}</h2>
      <div className="flex flex-col divide-y divide-white/5 rounded-lg bg-white/5">{children}</div>
    </section>
  );
}

export function SettingsRow({ label, description, children }: { label: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-3 py-2.5">
      <div className="min-w-0">
        <p className="text-sm">{label}</p>
        {description !== undefined && <p className="text-xs opacity-60">{description}</p>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}
