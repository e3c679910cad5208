// The front-end side of the native menu commands and of the capture window's new bits.
import { useRef } from 'react';

import { BIT_CREATED_EVENT, MENU_COMMAND_EVENT, useShellEvent } from '../../core';
import type { Bit } from '../../workspace';

export const FORWARDED_MENU_COMMANDS = ['new-document', 'snapshot', 'open-workspace', 'save', 'check-for-updates'] as const;
export type MenuCommand = (typeof FORWARDED_MENU_COMMANDS)[number];

export type MenuCommandHandlers = Record<MenuCommand, () => void>;

/** Runs the handler of a forwarded menu item; anything else is ignored. */
export function dispatchMenuCommand(payload: unknown, handlers: MenuCommandHandlers): boolean {
  if (typeof payload !== 'string' || !(FORWARDED_MENU_COMMANDS as readonly string[]).includes(payload)) return false;
  handlers[payload as MenuCommand]();
  return true;
}

export function useMenuCommands(handlers: MenuCommandHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useShellEvent<unknown>(MENU_COMMAND_EVENT, (event) => void dispatchMenuCommand(event.payload, latest.current));
}

/** The bits list with a bit from the capture window first, unless it is already there. */
export function withCreatedBit(bits: readonly Bit[], payload: unknown): Bit[] | null {
  if (!payload || typeof payload !== 'object' || typeof (payload as { id?: unknown }).id !== 'string') return null;
  const bit = payload as Bit;
  if (bits.some((b) => b.id === bit.id)) return null;
  return [bit, ...bits];
}

export function useBitCreatedListener(read: () => readonly Bit[], write: (bits: Bit[]) => void): void {
  useShellEvent<unknown>(BIT_CREATED_EVENT, (event) => {
    const next = withCreatedBit(read(), event.payload);
    if (next) write(next);
  });
}
