import { lazy, useState, type ComponentType } from "react";

// A view whose code loads apart from the page's, and can be loaded ahead.
// Once loaded it renders at once: a lazy component suspends on its first
// render even when its code is there, and React reveals suspended content
// in steps of a few hundred milliseconds, which a view opened on a click
// must not wait for. Before it is loaded it suspends like any lazy view
// (a Suspense boundary above it shows the fallback).

export interface PreloadableView<P extends object> {
  View: ComponentType<P>;
  /** Starts loading the code; the same load for every call. */
  preload: () => Promise<void>;
}

export function preloadableView<M, P extends object>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): PreloadableView<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () => {
    loading ??= load().then((module) => (loaded = pick(module)));
    return loading;
  };
  const Lazy = lazy(async () => ({ default: await start() }));
  function View(props: P) {
    // Chosen once per mount: switching types would remount the view.
    const [Shown] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return <Shown {...props} />;
  }
  return {
    View,
    preload: () =>
      start().then(
        () => {},
        () => {
          // A failed load is tried again when the view is shown.
          loading = null;
        },
      ),
  };
}
