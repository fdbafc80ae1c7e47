export { KiruLogo, type KiruLogoProps } from "./KiruLogo";
export { KiruBrand, type KiruBrandProps } from "./KiruBrand";
export { computeLogoGeometry, type LogoGeometry, type LogoGeometryInput } from "./kiruLogoGeometry";
