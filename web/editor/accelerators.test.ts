import { describe, expect, it } from 'vitest';

import { displayAccelerator, formatAccelerator, isValidAccelerator } from './accelerators';

describe('accelerator texts', () => {
  it.each([
    [['Shift', 'K', 'CmdOrCtrl'], 'CmdOrCtrl+Shift+K'],
    [['Alt', 'CmdOrCtrl', 'Space'], 'CmdOrCtrl+Alt+Space'],
    [['Shift'], ''],
    [[], ''],
    [['K'], 'K'],
  ])('formatAccelerator(%j) is %j', (keys, expected) => {
    expect(formatAccelerator(keys)).toBe(expected);
  });

  it.each([
    ['CmdOrCtrl+Shift+Space', 'mac', '⌘⇧Space'],
    ['CmdOrCtrl+Alt+ArrowUp', 'mac', '⌘⌥↑'],
    ['CmdOrCtrl+Shift+Space', 'linux', 'CmdOrCtrl+Shift+Space'],
    ['', 'mac', ''],
  ])('displayAccelerator(%j, %j) is %j', (accelerator, platform, expected) => {
    expect(displayAccelerator(accelerator, platform)).toBe(expected);
  });

  it.each([
    ['CmdOrCtrl+Shift+Space', true],
    ['Alt+K', true],
    ['Shift+K+L', false],
    ['CmdOrCtrl+Shift', false],
    ['K', false],
    ['', false],
  ])('isValidAccelerator(%j) is %s', (accelerator, expected) => {
    expect(isValidAccelerator(accelerator)).toBe(expected);
  });
});
