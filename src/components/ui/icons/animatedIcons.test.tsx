import { createRef, type ComponentType } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import {
  AttachFileIcon,
  AudioLinesIcon,
  ConnectIcon,
  FileTextIcon,
  HistoryIcon,
  LanguagesIcon,
  MessageCircleMoreIcon,
  MicIcon,
  PauseIcon,
  PlayIcon,
  SettingsIcon,
  SunIcon,
  XIcon,
  type AnimatedIconHandle,
  type AnimatedIconProps,
} from ".";

afterEach(cleanup);

const ICONS: [string, ComponentType<AnimatedIconProps>][] = Object.entries({
  AttachFileIcon,
  AudioLinesIcon,
  ConnectIcon,
  FileTextIcon,
  HistoryIcon,
  LanguagesIcon,
  MessageCircleMoreIcon,
  MicIcon,
  PauseIcon,
  PlayIcon,
  SettingsIcon,
  SunIcon,
  XIcon,
});

const wrapperOf = (container: HTMLElement) => container.firstElementChild as HTMLElement;

describe.each(ICONS)("%s", (_name, Icon) => {
  it("draws a 24 x 24 line drawing scaled to its size, and moves while the pointer is over it", () => {
    const onMouseEnter = vi.fn();
    const { container } = render(<Icon size={40} className="text-red-500" data-testid="x" onMouseEnter={onMouseEnter} />);
    const wrapper = wrapperOf(container);
    const svg = wrapper.querySelector("svg") as SVGSVGElement;
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("width")).toBe("40");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("stroke-width")).toBe("2");
    expect(svg.getAttribute("stroke-linecap")).toBe("round");
    expect(wrapper.className).toContain("text-red-500");
    expect(wrapper.dataset.testid).toBe("x");

    expect(wrapper.dataset.state).toBe("normal");
    fireEvent.mouseEnter(wrapper);
    expect(wrapper.dataset.state).toBe("animate");
    expect(onMouseEnter).toHaveBeenCalledTimes(1);
    fireEvent.mouseLeave(wrapper);
    expect(wrapper.dataset.state).toBe("normal");
  });

  it("once its owner holds the handle, hands the pointer on and moves only when told", () => {
    const handle = createRef<AnimatedIconHandle>();
    const onMouseEnter = vi.fn();
    const onMouseLeave = vi.fn();
    const { container } = render(<Icon ref={handle} onMouseEnter={onMouseEnter} onMouseLeave={onMouseLeave} />);
    const wrapper = wrapperOf(container);

    fireEvent.mouseEnter(wrapper);
    expect(wrapper.dataset.state).toBe("normal");
    expect(onMouseEnter).toHaveBeenCalledTimes(1);

    act(() => handle.current?.startAnimation());
    expect(wrapper.dataset.state).toBe("animate");
    fireEvent.mouseLeave(wrapper);
    expect(wrapper.dataset.state).toBe("animate");
    expect(onMouseLeave).toHaveBeenCalledTimes(1);

    act(() => handle.current?.stopAnimation());
    expect(wrapper.dataset.state).toBe("normal");
  });
});

it("is 28 px unless told otherwise", () => {
  const { container } = render(<MicIcon />);
  expect(container.querySelector("svg")?.getAttribute("width")).toBe("28");
});
