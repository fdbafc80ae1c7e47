import "./popupMotion.css";

/** Fades and zooms from 95 % in and out, in 150 ms, from the side it opens on. */
export const popInOut =
  "data-[state=open]:animate-[kiru-pop-in_150ms_ease-out] data-[state=closed]:animate-[kiru-pop-out_150ms_ease-in]";
