import { invokeCommand } from "../ipc";
import { definedArgs } from "./args";

export interface CaptureMonitor {
  id: number;
  name: string;
  width: number;
  height: number;
  primary: boolean;
}

/** A captured frame as the commands name it; its image is fetched apart. */
export interface FrameSummary {
  id: string;
  capturedAt: number;
}

export interface ScreenWatchStatus {
  active: boolean;
  frames: FrameSummary[];
  manualFrame: FrameSummary | null;
  error: string | null;
}


export const screenApi = {
  /** One grab of the screen as a JPEG data URL. */
  captureScreen: async (): Promise<string> => await invokeCommand<string>("capture_screen"),
  listCaptureMonitors: async (): Promise<CaptureMonitor[]> => await invokeCommand<CaptureMonitor[]>("list_capture_monitors"),
  screenWatchStatus: async (): Promise<ScreenWatchStatus> => await invokeCommand<ScreenWatchStatus>("screen_watch_status"),
  startScreenWatch: async (monitorId?: number): Promise<void> => {
    await invokeCommand("start_screen_watch", definedArgs({ monitorId }));
  },
  stopScreenWatch: async (): Promise<void> => {
    await invokeCommand("stop_screen_watch");
  },
  captureChatFrame: async (monitorId?: number, maxAgeMs?: number): Promise<FrameSummary> =>
    await invokeCommand<FrameSummary>("capture_chat_frame", definedArgs({ monitorId, maxAgeMs })),
  /** The frame's JPEG data URL. */
  screenWatchImage: async (id: string): Promise<string> => await invokeCommand<string>("screen_watch_image", { id }),
};

// The privacy grants have their own client; the screen views reach it here too.
export { permissionsApi, type PermissionsStatus } from "./permissionsApi";
