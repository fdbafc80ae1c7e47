import "../../main"; import * as m0 from "./Response"; (window as unknown as Record<string, unknown>).p0 = m0;
