export { StylesTab } from "./StylesTab";
export { ThemeEditor } from "./ThemeEditor";
export { HubBrightnessSlider } from "./HubBrightnessSlider";
