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
    ['CmdOrCtrl+Shift+Space', 'Ctrl+Shift+Space'],
    ['CmdOrCtrl+Alt+ArrowUp', 'Ctrl+Alt+ArrowUp'],
    ['', ''],
  ])('displayAccelerator(%j) is %j', (accelerator, expected) => {
    expect(displayAccelerator(accelerator)).toBe(expected);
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
