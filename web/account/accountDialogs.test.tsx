import { afterEach, describe, expect, it, vi } from 'vitest';

const cloud = vi.hoisted(() => ({ list: vi.fn() }));
vi.mock('./adoption', async (importOriginal) => ({ ...(await importOriginal<typeof import('./adoption')>()), listCloudWorkspaces: cloud.list }));

import { cleanupUi, click, findByText, queryByText, renderUi } from '../ui/testing/render';
import { useWorkspaceStore } from '../workspace';
import { AccountStatus } from './AccountStatus';
import { AdoptError } from './adoption';
import { useAuthStore } from './auth';
import { ConnectWorkspaceDialog, shortWorkspaceId, skippedText } from './ConnectWorkspaceDialog';
import { useSyncStore } from './syncStore';

const listed = [{ id: 'ws-0123456789abcdef', role: 'owner' as const, created_at: '2026-01-02T10:00:00Z' }];

describe('the connect dialog', () => {
  afterEach(() => {
    cleanupUi();
    cloud.list.mockReset();
  });

  it('shortens ids and counts skipped items', () => {
    expect(shortWorkspaceId('ws-0123456789abcdef')).toBe('ws-0123456789ab…');
    expect(shortWorkspaceId('ws-short')).toBe('ws-short');
    expect(skippedText(1)).toBe("1 item couldn't be fetched and will appear when next edited.");
    expect(skippedText(3)).toBe("3 items couldn't be fetched and will appear when next edited.");
  });

  it('downloads the picked workspace, and shows a cancelled or failed adoption', async () => {
    cloud.list.mockResolvedValue(listed);
    const outcomes: (() => Promise<unknown>)[] = [
      async () => ({ applied: 4, skippedBodies: 2 }),
      async () => Promise.reject(new AdoptError('cancelled', 'Cancelled')),
      async () => Promise.reject(new AdoptError('not_a_member', 'x')),
    ];
    useWorkspaceStore.setState({ adoptCloudWorkspace: () => outcomes.shift()!() });
    renderUi(<ConnectWorkspaceDialog opened onClose={() => {}} />);
    click(await findByText('ws-0123456789ab…'));
    await findByText("Workspace connected — it's open now.");
    expect(queryByText(skippedText(2))).not.toBeNull();
    cleanupUi();

    renderUi(<ConnectWorkspaceDialog opened onClose={() => {}} />);
    click(await findByText('ws-0123456789ab…'));
    click(await findByText('Back to list'));
    click(await findByText('ws-0123456789ab…'));
    await findByText('This account is not a member of that workspace.');
    expect(queryByText('Retry')).not.toBeNull();
  });

  it('shows a failed list with a retry', async () => {
    cloud.list.mockRejectedValueOnce(new AdoptError('signed_out', 'Sign in to list cloud workspaces.')).mockResolvedValueOnce([]);
    useAuthStore.setState({ email: 'w@example.org' });
    renderUi(<ConnectWorkspaceDialog opened onClose={() => {}} />);
    click(await findByText('Retry'));
    await findByText('No cloud workspaces for w@example.org yet.');
  });
});

describe('the account dialog', () => {
  afterEach(() => cleanupUi());

  it('disables "Sync now" for a workspace whose sync is off and nudges towards other workspaces', async () => {
    cloud.list.mockResolvedValue(listed);
    useAuthStore.setState({ modalOpen: true, status: 'signed-in', accountId: 'acct-1', email: 'writer@example.org', error: null });
    useSyncStore.setState({ workspaceId: 'ws-open-000000000', connectionState: 'disabled', lastPulledAt: null });
    renderUi(<AccountStatus />);
    await findByText('This account has other Morva workspaces — connect one instead of starting fresh.');
    expect(document.querySelector('[data-testid="account-status"]')?.textContent).toContain('Signed in as writer@example.org');
    expect((document.querySelector('button[aria-label="Sync now"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('offers the sign-in when signed out', async () => {
    const startSignIn = vi.fn(async () => {});
    useAuthStore.setState({ modalOpen: true, status: 'signed-out', error: null, startSignIn });
    renderUi(<AccountStatus />);
    click(await findByText('Sign in'));
    expect(startSignIn).toHaveBeenCalled();
    expect(queryByText('Sign in to sync workspaces across your computers.')).not.toBeNull();
  });
});
