import { afterEach, describe, expect, it } from 'vitest';

import { cleanupUi, click, renderUi } from '../../ui/testing/render';
import { useWorkspaceStore, type ChatThread } from '../../workspace';
import { configureAssistant, resetAssistantConfiguration } from '../hooks';
import { useChatStore } from '../stores';
import { DialogueFrame, DialoguesPane } from './DialogueViews';
import { idleSession } from './sessionStore';
import { SidebarFooter } from './SidebarFooter';
import { useDialogueStore } from './stores';

const AT = '2024-01-01T00:00:00.000Z';

const thread = (id: string, documentId: string, messages: ChatThread['messages'], status: 'active' | 'paused' = 'paused'): ChatThread => ({
  id,
  title: 'Dialogue',
  messages,
  created_at: AT,
  updated_at: AT,
  dialogue: { skill_id: 'socratic-inquiry', original_inquiry: `About ${documentId}`, document_id: documentId, project_id: 'f-1', status },
});

const assistant = (id: string, updates: object[]) => ({ kind: 'assistant' as const, id, text: `Reply ${id}`, created_at: AT, dialogue_updates: updates }) as ChatThread['messages'][number];

afterEach(() => {
  cleanupUi();
  useChatStore.setState({ threads: [], activeThreadId: null });
  useDialogueStore.setState({ ...idleSession });
  useWorkspaceStore.setState({ workspace: null, documents: [] });
});

describe('the dialogue frame', () => {
  it('renders nothing while idle', () => {
    const view = renderUi(<DialogueFrame onOpenSettings={() => {}}>{(parts) => <div data-part="main">{parts.main}</div>}</DialogueFrame>);
    expect(view.container.querySelector('[data-part="main"]')).toBeNull();
  });

  it('shows a card only for the pending proposal, stamps for the others, and the latest movement in the rail', () => {
    const messages = [
      assistant('m1', [{ proposed_inquiry: 'First?', movement: 'Old move' }]),
      assistant('m2', [{ proposed_inquiry: 'Rejected?', state: { kind: 'rejected', rejected_at: AT } }]),
      assistant('m3', [{ proposed_inquiry: 'Second?', movement: 'New move', open_questions: ['Which estuary?'] }]),
    ];
    useChatStore.setState({ threads: [thread('th-1', 'doc-1', messages, 'active')], activeThreadId: 'th-1' });
    useDialogueStore.setState({ phase: 'active', threadId: 'th-1', documentId: 'doc-1', projectId: 'f-1', methodBody: 'Ask.' });
    const view = renderUi(
      <DialogueFrame onOpenSettings={() => {}}>
        {(parts) => (
          <>
            <div data-part="main">{parts.main}</div>
            <div data-part="aside">{parts.aside}</div>
          </>
        )}
      </DialogueFrame>,
    );
    const main = view.container.querySelector('[data-part="main"]')!;
    expect(main.querySelectorAll('[data-testid="proposal-card"]')).toHaveLength(1);
    expect((main.querySelector('textarea[aria-label="Proposed inquiry"]') as HTMLTextAreaElement).value).toBe('Second?');
    expect(main.textContent).toContain('Superseded by a later proposal');
    expect(main.textContent).toContain('Proposal set aside');
    const aside = view.container.querySelector('[data-part="aside"]')!.textContent;
    expect(aside).toContain('New move');
    expect(aside).toContain('Which estuary?');
    expect(aside).not.toContain('Old move');
  });

  it('hides the rail card until something moved', () => {
    useChatStore.setState({ threads: [thread('th-1', 'doc-1', [assistant('m1', [])], 'active')], activeThreadId: 'th-1' });
    useDialogueStore.setState({ phase: 'active', threadId: 'th-1', documentId: 'doc-1', projectId: 'f-1', methodBody: 'Ask.' });
    const view = renderUi(<DialogueFrame onOpenSettings={() => {}}>{(parts) => <div>{parts.aside}</div>}</DialogueFrame>);
    expect(view.container.textContent).not.toContain('Inquiry Change');
  });
});

describe('the dialogues pane', () => {
  it('lists dialogue threads newest first and marks one whose document is gone', () => {
    const kept = { ...thread('th-kept', 'doc-1', []), updated_at: '2024-02-01T00:00:00.000Z' };
    const gone = thread('th-gone', 'doc-9', []);
    const ordinary: ChatThread = { id: 'th-chat', title: 'Chat', messages: [], created_at: AT, updated_at: AT };
    useWorkspaceStore.setState({ documents: [{ id: 'doc-1', title: 'Tides', folder_id: 'f-1', relativePath: 'documents/Tides.md', updated_at: AT }] } as never);
    useChatStore.setState({ threads: [gone, ordinary, kept] });
    const view = renderUi(<DialoguesPane leftPanelOpened onToggleLeftPanel={() => {}} onResume={() => {}} />);
    const rows = [...view.container.querySelectorAll('[data-testid="dialogue-row"]')];
    expect(rows).toHaveLength(2);
    expect(rows[0]!.textContent).toContain('Tides');
    expect(rows[0]!.textContent).toContain('Paused');
    expect(rows[1]!.textContent).toContain('Document removed');
    const button = rows[1]!.querySelector('button')!;
    expect(button.textContent).toBe("Can't resume");
    expect(button.disabled).toBe(true);
  });

  it('shows the empty text without dialogues', () => {
    const view = renderUi(<DialoguesPane leftPanelOpened onToggleLeftPanel={() => {}} onResume={() => {}} />);
    expect(view.container.textContent).toContain('No open dialogues — your inbox of unfinished thinking.');
  });
});

describe('the account footer', () => {
  afterEach(() => resetAssistantConfiguration());

  it.each([
    { account: { signedIn: false, email: null }, label: 'Sign in', avatar: '?' },
    { account: { signedIn: true, email: 'ada.lovelace@example.org' }, label: 'Ada Lovelace', avatar: 'AL' },
  ])('names the account ($label) and opens its dialog; the gear opens settings', ({ account, label, avatar }) => {
    const calls: string[] = [];
    configureAssistant({ useAccount: () => account, openAccount: () => calls.push('account') });
    const view = renderUi(<SidebarFooter settingsActive onOpenSettings={() => calls.push('settings')} />);
    const [accountButton, gear] = [...view.container.querySelectorAll('button')];
    expect(accountButton.textContent).toBe(`${avatar}${label}`);
    click(accountButton);
    expect(gear.getAttribute('aria-label')).toBe('Settings');
    expect(gear.getAttribute('aria-pressed')).toBe('true');
    click(gear);
    expect(calls).toEqual(['account', 'settings']);
  });
});
