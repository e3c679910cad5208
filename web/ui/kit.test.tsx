import { afterEach, describe, expect, it, vi } from 'vitest';

import { chipTone, LabelChip } from './chips';
import { Icon } from './icons/Icon';
import { ICON_NAMES, ICONS, iconPath } from './icons/registry';
import { ContextMenu, flattenMenuGroups, type MenuEntry, type MenuGroup } from './menus';
import { CenteredPixelLoader } from './loaders';
import { cleanupUi, click, contextMenu, findByText, getByText, keyDown, renderUi } from './testing/render';

afterEach(cleanupUi);

const item = (id: string): MenuEntry => ({ id, label: id });
const divider = (id: string): MenuEntry => ({ id, type: 'divider' });
const ids = (entries: MenuEntry[]) => entries.map((entry) => entry.id);

describe('flattenMenuGroups', () => {
  const cases: { name: string; groups: MenuGroup[]; expected: string[] }[] = [
    { name: 'no groups', groups: [], expected: [] },
    { name: 'one group has no divider', groups: [{ id: 'a', items: [item('a1'), item('a2')] }], expected: ['a1', 'a2'] },
    {
      name: 'an empty group between two gives one divider',
      groups: [
        { id: 'a', items: [item('a1')] },
        { id: 'b', items: [false, null] },
        { id: 'c', items: [item('c1')] },
      ],
      expected: ['a1', 'c-divider', 'c1'],
    },
    {
      name: 'false entries are dropped',
      groups: [
        { id: 'a', items: [false, item('a1'), undefined] },
        { id: 'b', items: [item('b1'), false] },
      ],
      expected: ['a1', 'b-divider', 'b1'],
    },
    {
      name: 'dividers inside groups never lead, double up or trail',
      groups: [
        { id: 'a', items: [divider('x'), item('a1'), divider('y')] },
        { id: 'b', items: [divider('z'), item('b1'), divider('w')] },
      ],
      expected: ['a1', 'y', 'b1'],
    },
  ];
  it.each(cases)('$name', ({ groups, expected }) => {
    expect(ids(flattenMenuGroups(groups))).toEqual(expected);
  });
});

describe('chip tone', () => {
  it.each([
    ['#ff0000', 'custom', '#ff0000'],
    ['#f00', 'custom', '#f00'],
    ['#ff000080', 'custom', '#ff000080'],
    ['#ff00', 'custom', '#ff00'],
    ['red', 'red', undefined],
    ['#ff00000', '#ff00000', undefined],
    [undefined, 'neutral', undefined],
  ])('%s gives tone %s', (tone, expected, property) => {
    const result = chipTone(tone);
    expect(result.tone).toBe(expected);
    expect((result.style as Record<string, string> | undefined)?.['--chip-tone']).toBe(property);
  });

  it('puts the custom colour on the chip element', () => {
    renderUi(<LabelChip label="Draft" tone="#ff0000" />);
    const chip = getByText('Draft').parentElement as HTMLElement;
    expect(chip.dataset.tone).toBe('custom');
    expect(chip.style.getPropertyValue('--chip-tone')).toBe('#ff0000');
    expect(chip.dataset.shape).toBe('inline');
  });
});

describe('icons', () => {
  it('has the full set of names, each drawn', () => {
    expect(ICON_NAMES).toHaveLength(67);
    for (const name of ICON_NAMES) expect(iconPath(ICONS[name]).length, name).toBeGreaterThan(0);
  });

  it('falls back to the base drawing for a weight without a variant', () => {
    expect(iconPath(ICONS.document, 'bold')).toBe(ICONS.document.path);
    expect(iconPath(ICONS.pin, 'regular')).toBe(ICONS.pin.path);
    expect(iconPath(ICONS.pin, 'bold')).toBe(ICONS.pin.bold);
    // An entry whose default weight is bold uses its bold drawing unless asked otherwise.
    expect(iconPath(ICONS['pin-filled'])).toBe(ICONS['pin-filled'].bold);
    expect(iconPath(ICONS['pin-filled'], 'regular')).toBe(ICONS['pin-filled'].path);
  });

  it('draws stroke icons unfilled with their default width, and hides icons from assistive technology', () => {
    const { container } = renderUi(
      <>
        <Icon name="maximize" />
        <Icon name="plus" size={20} color="red" flipX />
      </>,
    );
    const [stroked, filled] = Array.from(container.querySelectorAll('svg'));
    const strokePath = stroked.querySelector('path') as SVGPathElement;
    expect(strokePath.getAttribute('fill')).toBe('none');
    expect(strokePath.getAttribute('stroke-width')).toBe('1.8');
    expect(strokePath.getAttribute('stroke-linecap')).toBe('round');
    expect(stroked.getAttribute('aria-hidden')).toBe('true');
    expect(stroked.getAttribute('width')).toBe('14');
    expect(filled.querySelector('path')?.getAttribute('fill')).toBe('red');
    expect(filled.style.transform).toBe('scaleX(-1)');
    expect(filled.getAttribute('viewBox')).toBe('0 0 24 24');
  });
});

describe('ContextMenu', () => {
  it('opens 12 px inside the element from Shift+F10 and runs the chosen item', async () => {
    const onSelect = vi.fn();
    renderUi(
      <ContextMenu items={[{ id: 'rename', label: 'Rename', onSelect }]}>
        <button type="button">Row</button>
      </ContextMenu>,
    );
    const row = getByText('Row');
    row.getBoundingClientRect = () => ({ left: 100, top: 40, right: 200, bottom: 64, width: 100, height: 24, x: 100, y: 40, toJSON: () => ({}) });
    keyDown(row, { key: 'F10', shiftKey: true });
    const anchor = document.querySelector('[data-context-menu-anchor]') as HTMLElement;
    expect(anchor.style.left).toBe('112px');
    expect(anchor.style.top).toBe('52px');
    click(await findByText('Rename'));
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it('opens at the pointer on right-click and does nothing without items', () => {
    renderUi(
      <ContextMenu items={[{ id: 'a', label: 'A' }]}>
        <div>Target</div>
      </ContextMenu>,
    );
    expect(contextMenu(getByText('Target'), { clientX: 30, clientY: 70 })).toBe(false);
    expect((document.querySelector('[data-context-menu-anchor]') as HTMLElement).style.left).toBe('30px');
    cleanupUi();
    renderUi(
      <ContextMenu items={[]}>
        <div>Bare</div>
      </ContextMenu>,
    );
    expect(contextMenu(getByText('Bare'))).toBe(true);
  });
});

describe('CenteredPixelLoader', () => {
  it.each([
    [{ label: 'Loading' }, 'Loading'],
    [{ label: 'Loading', text: 'Fetching papers' }, 'Fetching papers'],
    [{ label: 'Loading', text: null }, ''],
  ])('shows the right caption for %o', (props, caption) => {
    const { container } = renderUi(<CenteredPixelLoader {...props} />);
    const loader = container.querySelector('[role="status"]') as HTMLElement;
    expect(loader.getAttribute('aria-label')).toBe('Loading');
    expect(loader.parentElement?.textContent).toBe(caption);
  });
});
