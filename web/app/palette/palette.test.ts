import { describe, expect, it, vi } from 'vitest';

import { APP_SHORTCUTS, matchesHotkey, shortcutHotkey, type HotkeyEvent } from './hotkeys';
import { validateSkillFolder, type ContextAvailability, type Skill } from '../../assistant';
import { commandItems, contentSearchActions, skillRows, type CommandContext, type CommandHandlers, type SkillRowsContext } from './items';
import { dispatchMenuCommand, withCreatedBit } from './listeners';
import { filterPaletteActions, kindFactor, type PaletteItem } from './ranking';

const item = (id: string, label: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id, label, onClick: () => {}, ...extra });

describe('palette ranking', () => {
  it('a blank query keeps the given order, cut to the limit', () => {
    const items = ['a', 'b', 'c', 'd'].map((id) => item(id, id.toUpperCase()));
    expect(filterPaletteActions('   ', items, { limit: 3 }).map((i) => i.id)).toEqual(['a', 'b', 'c']);
    expect(filterPaletteActions('', items).map((i) => i.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  it('with equal fuzzy scores a document comes before a bit, a source and a comment', () => {
    const items = [
      item('comment-d1-c1', 'Harbour survey'),
      item('source-s1', 'Harbour survey'),
      item('bit-b1', 'Harbour survey'),
      item('doc-d1', 'Harbour survey'),
    ];
    expect(filterPaletteActions('harbour', items).map((i) => i.id)).toEqual(['doc-d1', 'bit-b1', 'source-s1', 'comment-d1-c1']);
  });

  it('a label match outranks the same text found only in the keywords', () => {
    const items = [item('x-1', 'Unrelated', { keywords: ['tidal flats'] }), item('x-2', 'Tidal flats')];
    expect(filterPaletteActions('tidal flats', items)[0].id).toBe('x-2');
  });

  it('drops items too far from the query and cuts the rest to the limit', () => {
    const items = [item('a', 'Open tasks'), item('b', 'Export'), item('c', 'Remember…')];
    expect(filterPaletteActions('export', items).map((i) => i.id)).toEqual(['b']);
    const many = Array.from({ length: 12 }, (_, n) => item(`doc-${n}`, `Notes ${n}`));
    expect(filterPaletteActions('notes', many, { limit: 7 })).toHaveLength(7);
  });

  it.each([
    ['doc-1', 1],
    ['bit-1', 1.05],
    ['source-1', 1.1],
    ['comment-1-2', 1.15],
    ['open-tasks', 1],
    ['export', 1],
  ])('the kind factor of %s is %s', (id, factor) => expect(kindFactor(id)).toBe(factor));
});

describe('content search items', () => {
  it('lists bits, sources, documents and comments with their texts', () => {
    const on = { openBits: vi.fn(), openSources: vi.fn(), openDocument: vi.fn(), openComment: vi.fn() };
    const items = contentSearchActions(
      [{ id: 'b1', body: 'First line\nmore', created_at: '2026-01-01T00:00:00Z' } as never],
      [{ id: 's1', title: '' } as never],
      [
        { kind: 'document', id: 'doc-d1', docId: 'd1', docRelativePath: 'documents/Drafts/a.md', docTitle: 'A', preview: '', searchText: 'A' },
        { kind: 'comment', id: 'comment-d1-c1', docId: 'd1', docRelativePath: 'documents/Drafts/a.md', docTitle: 'A', commentId: 'c1', preview: 'Check this', searchText: 'Check this' },
      ],
      on,
    );
    expect(items.map((i) => [i.id, i.label, i.description])).toEqual([
      ['bit-b1', 'First line', 'Bit'],
      ['source-s1', 'Untitled source', 'Source'],
      ['doc-d1', 'A', 'Document'],
      ['comment-d1-c1', 'Check this', 'Comment · A'],
    ]);
    items[3].onClick();
    expect(on.openComment).toHaveBeenCalledWith('documents/Drafts/a.md', 'c1');
  });
});

describe('command items', () => {
  const handlers = new Proxy({}, { get: () => () => {} }) as CommandHandlers;
  const base: CommandContext = {
    capturedRangeText: null,
    workspaceOpen: true,
    syncActive: false,
    document: null,
    hasBits: false,
    hasSources: false,
    splitOpen: false,
    aiReady: null,
    skillItems: [],
  };

  it('a captured range puts the three selection commands first, described by its text cut to 60', () => {
    const text = 'x'.repeat(80);
    const items = commandItems({ ...base, capturedRangeText: text, document: { inquiry: null } }, handlers);
    expect(items.slice(0, 3).map((i) => i.id)).toEqual(['add-comment', 'extract-bit', 'move-margin']);
    expect(items[0].description).toBe(`${'x'.repeat(59)}…`);
  });

  it('lists what applies to the open document and the AI readiness', () => {
    const ids = (ctx: Partial<CommandContext>) => commandItems({ ...base, ...ctx }, handlers).map((i) => i.id);
    expect(ids({})).toEqual(['open-tasks', 'remember']);
    expect(ids({ workspaceOpen: false, aiReady: false })).toEqual(['add-api-key']);
    expect(ids({ document: { inquiry: ' ' }, hasBits: true, hasSources: true, aiReady: true })).toEqual([
      'open-tasks',
      'remember',
      'insert-inquiry',
      'export-for-agent',
      'place-bit',
      'open-source-split',
      'ask-claude',
    ]);
    const labels = commandItems({ ...base, document: { inquiry: 'Why tides?' } }, handlers).find((i) => i.id === 'insert-inquiry');
    expect([labels?.label, labels?.description]).toEqual(['Edit inquiry…', 'Why tides?']);
  });
});

describe('skill rows', () => {
  const reviewSkill = (id: string, requires: string[]): Skill => {
    const manifest = {
      id,
      display_name: `Review ${id}`,
      description: `Reviews with ${id}`,
      version: '1.0.0',
      category: 'review',
      execution_mode: 'review',
      runtime: { kind: 'prompt', status: 'enabled' },
      permissions: { network: false, filesystem: 'skill_files_only', side_effects: false },
      context_contract: { requires, prefers: [] },
      output_contract: { mode: 'comments', editor_mutation: 'none', produces: 'ai_comments' },
    };
    const loaded = validateSkillFolder({ folderId: id, manifestJson: JSON.stringify(manifest), skillMd: `---\nname: ${id}\n---\n\nReview.\n`, sourcePath: `/skills/${id}` });
    if (!loaded.ok) throw new Error(loaded.reason);
    return loaded.skill;
  };
  const none: ContextAvailability = { inquiry: false, comments: false, margin: false, sources: false, selection: false, project_brief: false };
  const ctx: SkillRowsContext = {
    aiReady: true,
    documentOpen: true,
    skillRunning: false,
    installed: [reviewSkill('plain', []), reviewSkill('needs-inquiry', ['inquiry'])],
    availability: none,
  };

  it('lists the runnable review skills and then the first dialogue skill, each running its skill', () => {
    const run = vi.fn();
    const rows = skillRows(ctx, run);
    expect(rows.map((r) => [r.id, r.label])).toEqual([
      ['skill:plain', 'Review plain'],
      ['dialogue:socratic-inquiry', 'Socratic dialogue'],
    ]);
    expect(skillRows({ ...ctx, availability: { ...none, inquiry: true } }, run).map((r) => r.id)).toContain('skill:needs-inquiry');
    rows[0].onClick();
    expect(run).toHaveBeenCalledWith('plain');
  });

  it.each<[string, Partial<SkillRowsContext>]>([
    ['the AI is not ready', { aiReady: false }],
    ['the readiness is unknown', { aiReady: null }],
    ['no document is open', { documentOpen: false }],
    ['a skill is running', { skillRunning: true }],
  ])('lists nothing when %s', (_label, change) => expect(skillRows({ ...ctx, ...change }, vi.fn())).toEqual([]));
});

describe('hotkeys', () => {
  const key = (k: string, mods: Partial<HotkeyEvent> = {}): HotkeyEvent => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each<[string, HotkeyEvent, boolean]>([
    ['mod+shift+p', key('P', { ctrlKey: true, shiftKey: true }), true],
    ['mod+shift+p', key('P', { metaKey: true, shiftKey: true }), true],
    ['mod+shift+p', key('p', { ctrlKey: true }), false],
    ['mod+shift+p', key('P', { ctrlKey: true, shiftKey: true, altKey: true }), false],
    ['mod+k', key('k', { ctrlKey: true, metaKey: true }), true],
    ['ctrl+meta+c', key('c', { ctrlKey: true, metaKey: true }), true],
    ['ctrl+meta+c', key('c', { ctrlKey: true }), false],
    ['mod+\\', { ...key('Dead', { ctrlKey: true }), code: 'Backslash' }, true],
    ['mod+\\', key('\\', { ctrlKey: true }), true],
  ])('%s against %o is %s', (hotkey, event, expected) => expect(matchesHotkey(hotkey, event)).toBe(expected));

  // Super belongs to the desktop, Ctrl alone is copy and bold: two modifiers and the letter.
  it.each(Object.keys(APP_SHORTCUTS) as Array<keyof typeof APP_SHORTCUTS>)('%s is its two modifiers and its letter, as its label says', (id) => {
    const { hotkey, label } = APP_SHORTCUTS[id];
    const [, second, letter] = /^Ctrl\+(Shift|Alt)\+([A-Z])$/u.exec(label) ?? [];
    expect(letter).toBeDefined();
    const withSecond = second === 'Shift' ? { shiftKey: true } : { altKey: true };
    const pressed = second === 'Shift' ? letter! : letter!.toLowerCase();
    expect(matchesHotkey(shortcutHotkey(id), key(pressed, { ctrlKey: true, ...withSecond }))).toBe(true);
    expect(matchesHotkey(hotkey, key(letter!.toLowerCase(), { ctrlKey: true }))).toBe(false);
    expect(matchesHotkey(hotkey, key(pressed, { ctrlKey: true, metaKey: true, ...withSecond }))).toBe(false);
  });

  it('takes the key\'s place for a layout without Latin letters, and only then', () => {
    expect(matchesHotkey('mod+shift+p', { ...key('З', { ctrlKey: true, shiftKey: true }), code: 'KeyP' })).toBe(true);
    expect(matchesHotkey('mod+shift+p', { ...key('a', { ctrlKey: true, shiftKey: true }), code: 'KeyP' })).toBe(false);
  });
});

describe('menu commands and new bits', () => {
  it('runs the forwarded items and ignores anything else', () => {
    const calls: string[] = [];
    const handlers = Object.fromEntries(
      ['new-document', 'snapshot', 'open-workspace', 'save', 'check-for-updates'].map((id) => [id, () => calls.push(id)]),
    ) as never;
    expect(dispatchMenuCommand('save', handlers)).toBe(true);
    expect(dispatchMenuCommand('capture-bit', handlers)).toBe(false);
    expect(dispatchMenuCommand({ id: 'save' }, handlers)).toBe(false);
    expect(calls).toEqual(['save']);
  });

  it('puts a new bit first, once, and ignores payloads without an id', () => {
    const bits = [{ id: 'b1' }] as never[];
    expect(withCreatedBit(bits, { id: 'b2', body: 'x' })?.map((b: { id: string }) => b.id)).toEqual(['b2', 'b1']);
    expect(withCreatedBit(bits, { id: 'b1' })).toBeNull();
    expect(withCreatedBit(bits, { body: 'no id' })).toBeNull();
  });
});
