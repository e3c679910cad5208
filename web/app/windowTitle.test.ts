import { describe, expect, it } from 'vitest';
import { windowTitleFor } from './windowTitle';

describe('the main window title', () => {
  it.each([
    [null, 'Morva'],
    ['', 'Morva'],
    ['   ', 'Morva'],
    ['Harbour survey', 'Harbour survey — Morva'],
  ])('for the document %j is %j', (documentTitle, expected) => {
    expect(windowTitleFor(documentTitle)).toBe(expected);
  });
});
