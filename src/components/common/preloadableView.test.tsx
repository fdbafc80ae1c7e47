import { cleanup, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { preloadableView } from "./preloadableView";

afterEach(cleanup);

const module = { Greeting: ({ name }: { name: string }) => <p>Hello {name}</p> };

describe("a view loaded apart", () => {
  it("once preloaded, renders on its first render, with no fallback in between", async () => {
    const load = vi.fn(async () => module);
    const { View, preload } = preloadableView(load, (m) => m.Greeting);
    await Promise.all([preload(), preload()]);
    render(
      <Suspense fallback={<p>waiting</p>}>
        <View name="Ada" />
      </Suspense>,
    );
    expect(screen.getByText("Hello Ada")).toBeTruthy();
    expect(screen.queryByText("waiting")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("not loaded yet, shows the fallback until its code is there; a failed preload is tried again", async () => {
    let fail = true;
    const load = vi.fn(async () => {
      if (fail) throw new Error("chunk unavailable");
      return module;
    });
    const { View, preload } = preloadableView(load, (m) => m.Greeting);
    await preload();
    fail = false;
    render(
      <Suspense fallback={<p>waiting</p>}>
        <View name="Grace" />
      </Suspense>,
    );
    expect(screen.getByText("waiting")).toBeTruthy();
    expect(await screen.findByText("Hello Grace")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
