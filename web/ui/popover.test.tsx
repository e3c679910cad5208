import { Menu } from '@mantine/core';
import { afterEach, describe, expect, it } from 'vitest';

import { AnchoredPopover } from './AnchoredPopover';
import { cleanupUi, click, findByText, fire, getByText, keyDown, queryByText, renderUi, settle } from './testing/render';

afterEach(cleanupUi);

const tray = (resetKey = 0) => (
  <AnchoredPopover trigger={<button type="button">Open tray</button>} ariaLabel="Tray" resetKey={resetKey} keepMounted={false}>
    <p>Tray body</p>
    <Menu withinPortal>
      <Menu.Target>
        <button type="button">Menu</button>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item>Inner item</Menu.Item>
      </Menu.Dropdown>
    </Menu>
  </AnchoredPopover>
);

const trayShown = () => document.querySelector('[data-interactive-tray-trigger]')?.getAttribute('data-tray-open') === 'true';

describe('AnchoredPopover', () => {
  it('toggles from its trigger and closes on a press outside, not on one inside', async () => {
    renderUi(tray());
    click(getByText('Open tray'));
    expect(trayShown()).toBe(true);
    await findByText('Tray body');
    fire(getByText('Tray body'), new MouseEvent('mousedown', { bubbles: true }));
    expect(trayShown()).toBe(true);
    fire(document.body, new MouseEvent('mousedown', { bubbles: true }));
    expect(trayShown()).toBe(false);
  });

  it('Escape in a menu opened from the tray closes the menu but not the tray', async () => {
    renderUi(tray());
    click(getByText('Open tray'));
    click(await findByText('Menu'));
    const item = await findByText('Inner item');
    keyDown(item, { key: 'Escape' });
    await settle(20);
    expect(trayShown()).toBe(true);
    keyDown(getByText('Tray body'), { key: 'Escape' });
    expect(trayShown()).toBe(false);
  });

  it('closes when the reset key changes', async () => {
    const view = renderUi(tray(0));
    click(getByText('Open tray'));
    expect(trayShown()).toBe(true);
    view.rerender(tray(1));
    expect(trayShown()).toBe(false);
    expect(queryByText('Open tray')).not.toBeNull();
  });
});
