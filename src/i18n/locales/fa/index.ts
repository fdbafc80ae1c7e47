// One lazy chunk per language: every namespace file of this folder.
import { tableOf } from "../../table";

export default tableOf(import.meta.glob("./*.json", { eager: true, import: "default" }));
