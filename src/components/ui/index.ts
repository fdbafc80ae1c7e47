// The shared controls. Badge is left out on purpose: the views that show it
// import "./Badge" lazily, so it stays in a chunk of its own.
export { Button, buttonVariants, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, type SelectItemProps, type SelectTriggerProps } from "./Select";
export { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "./Popover";
export { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "./Tooltip";
export { ToolbarIconButton, type ToolbarIconButtonProps } from "./ToolbarIconButton";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { LoadingState, type LoadingStateProps } from "./LoadingState";
export { Slot, type SlotProps } from "./Slot";
export * from "./icons";
