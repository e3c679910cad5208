// The composer: a small rich-text editor in which mentions, skills and pasted selections are
// chips. "@" opens the mention picker, "/" (at the start or after a space) the skill picker.
// After every change it reports the composer value: text with tokens, records and chips.
import { Extension, Node, type Editor, type JSONContent } from '@tiptap/core';
import { Placeholder } from '@tiptap/extensions';
import Text from '@tiptap/extension-text';
import { PluginKey } from '@tiptap/pm/state';
import { EditorContent, NodeViewWrapper, ReactNodeViewRenderer, useEditor, type ReactNodeViewProps } from '@tiptap/react';
import Suggestion, { type SuggestionKeyDownProps, type SuggestionProps } from '@tiptap/suggestion';
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';

import { useSourcesStore } from '../../sources';
import { Icon } from '../../ui';
import { makeId, useWorkspaceStore } from '../../workspace';
import { assistantReaders } from '../hooks';
import { useSkillsStore } from '../stores';
import { readSelectionTransfer, selectionChip, selectionChipText } from '../selection';
import { BUILT_IN_SKILLS, installedOnly, skillMentionLabel, skillPickerItems, type SkillPickerItem } from '../skills/manifest';
import classes from './chat.module.css';
import type { ContextChip } from '../threads';
import { composerValueOf, docOfBody, type DocNode } from './composerDoc';
import { resolveMention } from './MentionText';
import {
  groupMentionsByKind,
  MENTION_KIND_ICONS,
  noMatchesText,
  searchMentionCandidates,
  type ComposerValue,
  type MentionCandidate,
  type MentionKind,
  type MentionRecord,
} from './mentions';
import type { SkillTriggerContext } from './useChatController';

const MENU_WIDTH = 200;
const MENU_HEIGHT = 280;
const MENU_GAP = 4;

export interface ComposerEditorHandle {
  focus(): void;
  getValue(): ComposerValue;
  clear(): void;
  setBody(body: string, mentions?: readonly MentionRecord[], chips?: readonly ContextChip[]): void;
  insertSourceMention(source: { id: string; title: string; path?: string }): void;
  insertSkillMention(skill: { skill_id: string; label: string }): void;
}

export interface ComposerEditorProps {
  initialBody?: string;
  initialMentions?: readonly MentionRecord[];
  excludeDocumentId?: string | null;
  placeholder?: string;
  ariaLabel?: string;
  autoFocus?: boolean;
  minHeight?: number;
  maxHeight?: number;
  enableSkillTrigger?: SkillTriggerContext;
  enableSelectionChipPaste?: boolean;
  suggestionPosition?: 'top-start' | 'bottom-start';
  suggestionWithinPortal?: boolean;
  onChange?: (value: ComposerValue) => void;
  onKeyDown?: (event: KeyboardEvent) => boolean;
  className?: string;
}

// ---- nodes ----

function ChipView({ node }: ReactNodeViewProps) {
  const attrs = node.attrs as Record<string, string | null>;
  if (node.type.name === 'skillMention') {
    return (
      <NodeViewWrapper as="span" className={classes.composerChip} data-tone="skill" data-skill-mention-id={attrs.skill_id}>
        /{skillMentionLabel(attrs.label ?? attrs.skill_id ?? '')}
      </NodeViewWrapper>
    );
  }
  if (node.type.name === 'selectionChip') {
    const text = selectionChipText({ id: attrs.chip_id ?? '', kind: 'selection', label: attrs.label ?? '', ref: node.attrs.ref ?? undefined });
    const origin = (node.attrs.ref as { origin?: { document_title?: string } } | null)?.origin?.document_title;
    return (
      <NodeViewWrapper as="span" className={classes.composerChip} data-chip-kind="selection" title={[origin, text].filter(Boolean).join('\n')}>
        <Icon name="cursor" size={10} />
        {attrs.label}
      </NodeViewWrapper>
    );
  }
  const kind = (attrs.kind ?? 'document') as MentionKind;
  return (
    <NodeViewWrapper as="span" className={classes.composerChip} data-mention-kind={kind} data-mention-id={attrs.id}>
      <Icon name={MENTION_KIND_ICONS[kind] ?? 'document'} size={10} />
      {attrs.label ?? attrs.id}
    </NodeViewWrapper>
  );
}

const atom = { group: 'inline', inline: true, atom: true, selectable: false } as const;

const MentionNode = Node.create({
  name: 'mention',
  ...atom,
  addAttributes: () => ({ kind: { default: 'document' }, id: { default: null }, label: { default: null }, source_path: { default: null }, mention_id: { default: null } }),
  parseHTML: () => [{ tag: 'span[data-mention-kind]' }],
  renderHTML: ({ node }) => ['span', { 'data-mention-kind': node.attrs.kind, 'data-mention-id': node.attrs.id }, `@${node.attrs.label ?? node.attrs.id}`],
  renderText: ({ node }) => `[[${node.attrs.kind}:${node.attrs.id}]]`,
  addNodeView: () => ReactNodeViewRenderer(ChipView, { as: 'span' }),
});

const SkillMentionNode = Node.create({
  name: 'skillMention',
  ...atom,
  addAttributes: () => ({ skill_id: { default: null }, label: { default: null } }),
  parseHTML: () => [{ tag: 'span[data-skill-mention-id]' }],
  renderHTML: ({ node }) => ['span', { 'data-skill-mention-id': node.attrs.skill_id }, `/${node.attrs.label ?? node.attrs.skill_id}`],
  renderText: ({ node }) => `[[skill:${node.attrs.skill_id}]]`,
  addNodeView: () => ReactNodeViewRenderer(ChipView, { as: 'span' }),
});

const SelectionChipNode = Node.create({
  name: 'selectionChip',
  ...atom,
  addAttributes: () => ({ chip_id: { default: null }, label: { default: null }, ref: { default: null } }),
  parseHTML: () => [{ tag: 'span[data-selection-chip-id]' }],
  renderHTML: ({ node }) => ['span', { 'data-selection-chip-id': node.attrs.chip_id }, node.attrs.label ?? ''],
  renderText: ({ node }) => node.attrs.label ?? '',
  addNodeView: () => ReactNodeViewRenderer(ChipView, { as: 'span' }),
});

const DocumentNode = Node.create({ name: 'doc', topNode: true, content: 'paragraph+' });
const ParagraphNode = Node.create({
  name: 'paragraph',
  group: 'block',
  content: 'inline*',
  parseHTML: () => [{ tag: 'p' }],
  renderHTML: () => ['p', 0],
});
const HardBreakNode = Node.create({
  name: 'hardBreak',
  group: 'inline',
  inline: true,
  selectable: false,
  parseHTML: () => [{ tag: 'br' }],
  renderHTML: () => ['br'],
  renderText: () => '\n',
});

const CHIP_NODES = new Set(['mention', 'skillMention', 'selectionChip']);

/** Backspace right after a chip removes the chip whole; Shift+Enter breaks the line. */
const ComposerKeys = Extension.create({
  name: 'composerKeys',
  addKeyboardShortcuts() {
    return {
      Backspace: ({ editor }) => {
        const { selection } = editor.state;
        if (!selection.empty) return false;
        const before = selection.$from.nodeBefore;
        if (!before || !CHIP_NODES.has(before.type.name)) return false;
        return editor.commands.deleteRange({ from: selection.from - before.nodeSize, to: selection.from });
      },
      'Shift-Enter': ({ editor }) => editor.commands.insertContent({ type: 'hardBreak' }),
    };
  },
});

// ---- pickers ----

type PickerRow = { key: string; label: string; detail?: string; choose: () => void; description?: string };
type PickerGroup = { label: string; icon?: Parameters<typeof Icon>[0]['name']; rows: PickerRow[] };

interface MenuState {
  trigger: '@' | '/';
  query: string;
  groups: PickerGroup[];
  rect: DOMRect | null;
}

function mentionGroups(props: SuggestionProps<MentionCandidate>, choose: (c: MentionCandidate) => void): PickerGroup[] {
  return groupMentionsByKind(props.items).map((g) => ({
    label: g.label,
    icon: MENTION_KIND_ICONS[g.kind],
    rows: g.items.map((c) => ({ key: `${c.target_kind}:${c.target_id}`, label: c.label, detail: c.detail, choose: () => choose(c) })),
  }));
}

export const ComposerEditor = forwardRef<ComposerEditorHandle, ComposerEditorProps>(function ComposerEditor(props, ref) {
  const {
    initialBody = '',
    initialMentions = [],
    ariaLabel,
    autoFocus,
    minHeight,
    maxHeight,
    suggestionPosition,
    suggestionWithinPortal = true,
    className,
  } = props;
  const live = useRef(props);
  live.current = props;
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [highlight, setHighlight] = useState(0);
  const menuRef = useRef<MenuState | null>(null);
  menuRef.current = menu;
  const highlightRef = useRef(0);
  highlightRef.current = highlight;
  const placement = suggestionPosition ?? (props.enableSkillTrigger ? 'top-start' : 'bottom-start');

  const labelOf = (kind: MentionKind, id: string) => resolveMention(kind, id)?.label ?? null;

  const rowsOf = (state: MenuState | null): PickerRow[] => (state ? state.groups.flatMap((g) => g.rows) : []);

  const onMenuKey = ({ event }: SuggestionKeyDownProps): boolean => {
    const state = menuRef.current;
    if (!state) return false;
    const rows = rowsOf(state);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (rows.length > 0) setHighlight((h) => (h + (event.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length);
      return true;
    }
    if ((event.key === 'Enter' && !(event.metaKey || event.ctrlKey)) || event.key === 'Tab') {
      rows[highlightRef.current]?.choose();
      return true;
    }
    if (event.key === 'Escape') {
      event.stopPropagation();
      setMenu(null);
      return true;
    }
    return false;
  };

  /** The picker's callbacks: each start or update shows the menu the props describe, highlighting the first row. */
  const pickerRender = <I,>(menuOf: (p: SuggestionProps<I, I>) => MenuState) => {
    const show = (p: SuggestionProps<I, I>) => {
      setHighlight(0);
      setMenu(menuOf(p));
    };
    return { onStart: show, onUpdate: show, onExit: () => setMenu(null), onKeyDown: onMenuKey };
  };

  const extensions = useMemo(() => {
    const mentionSuggestion = Extension.create({
      name: 'mentionPicker',
      addProseMirrorPlugins() {
        return [
          Suggestion<MentionCandidate, MentionCandidate>({
            editor: this.editor,
            pluginKey: new PluginKey('mentionPicker'),
            char: '@',
            allowSpaces: true,
            allowedPrefixes: null,
            items: ({ query }) =>
              searchMentionCandidates(
                {
                  documents: useWorkspaceStore.getState().documents,
                  sources: useSourcesStore.getState().sources,
                  annotations: assistantReaders().annotations(),
                  bits: assistantReaders().bits(),
                  excludeDocumentId: live.current.excludeDocumentId ?? null,
                },
                query,
              ),
            command: ({ editor, range, props: c }) => {
              editor
                .chain()
                .focus()
                .insertContentAt(range, [
                  { type: 'mention', attrs: { kind: c.target_kind, id: c.target_id, label: c.label, source_path: c.target_source_path ?? null } },
                  { type: 'text', text: ' ' },
                ])
                .run();
            },
            render: () =>
              pickerRender<MentionCandidate>((p) => ({
                trigger: '@',
                query: p.query,
                groups: mentionGroups(p, (c) => p.command(c)),
                rect: p.clientRect?.() ?? null,
              })),
          }),
        ];
      },
    });
    const skillSuggestion = Extension.create({
      name: 'skillPicker',
      addProseMirrorPlugins() {
        return [
          Suggestion<SkillPickerItem, SkillPickerItem>({
            editor: this.editor,
            pluginKey: new PluginKey('skillPicker'),
            char: '/',
            allowSpaces: false,
            allowedPrefixes: [' '],
            allow: () => Boolean(live.current.enableSkillTrigger),
            items: ({ query }) => {
              const trigger = live.current.enableSkillTrigger;
              if (!trigger) return [];
              const skills = [...BUILT_IN_SKILLS, ...installedOnly(useSkillsStore.getState().skills)];
              return skillPickerItems({ skills, ...trigger }, query);
            },
            command: ({ editor, range, props: s }) => {
              editor
                .chain()
                .focus()
                .insertContentAt(range, [
                  { type: 'skillMention', attrs: { skill_id: s.skill_id, label: s.label } },
                  { type: 'text', text: ' ' },
                ])
                .run();
            },
            render: () =>
              pickerRender<SkillPickerItem>((p) => ({
                trigger: '/',
                query: p.query,
                groups: [
                  {
                    label: 'Skills',
                    icon: 'sparkle',
                    rows: p.items.map((s) => ({ key: s.skill_id, label: s.label, description: s.description, choose: () => p.command(s) })),
                  },
                ],
                rect: p.clientRect?.() ?? null,
              })),
          }),
        ];
      },
    });
    return [
      DocumentNode,
      ParagraphNode,
      Text,
      HardBreakNode,
      MentionNode,
      SkillMentionNode,
      SelectionChipNode,
      ComposerKeys,
      Placeholder.configure({ placeholder: () => live.current.placeholder ?? '' }),
      mentionSuggestion,
      skillSuggestion,
    ];
    // The extensions read the latest properties through `live`; they are built once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const report = (editor: Editor) => live.current.onChange?.(composerValueOf(editor.getJSON() as DocNode));

  const editor = useEditor({
    extensions,
    content: docOfBody(initialBody, initialMentions, labelOf) as JSONContent,
    autofocus: autoFocus ? 'end' : false,
    editorProps: {
      attributes: {
        'aria-label': ariaLabel ?? '',
        role: 'textbox',
        'aria-multiline': 'true',
        class: classes.composerInput,
      },
      handleKeyDown: (_view, event) => {
        // An open picker has the keys first (its plugin runs after these props).
        if (menuRef.current) return false;
        return live.current.onKeyDown?.(event) ?? false;
      },
      handlePaste: (view, event) => {
        if (!live.current.enableSelectionChipPaste) return false;
        const payload = readSelectionTransfer(event.clipboardData);
        if (!payload) return false;
        const chip = selectionChip(payload);
        const { schema, tr } = view.state;
        const node = schema.nodes.selectionChip!.create({ chip_id: chip.id, label: chip.label, ref: chip.ref ?? null });
        view.dispatch(tr.replaceSelectionWith(node).insertText(' '));
        return true;
      },
    },
    onUpdate: ({ editor: e }) => report(e),
  });

  useImperativeHandle(
    ref,
    (): ComposerEditorHandle => ({
      focus: () => editor?.commands.focus('end'),
      getValue: () => composerValueOf((editor?.getJSON() ?? { type: 'doc' }) as DocNode),
      clear: () => {
        editor?.commands.clearContent(true);
      },
      setBody: (body, mentions = [], chips = []) => {
        editor?.commands.setContent(docOfBody(body, mentions, labelOf, chips) as JSONContent, { emitUpdate: true });
      },
      insertSourceMention: ({ id, title, path }) => {
        editor
          ?.chain()
          .focus()
          .insertContent([
            { type: 'mention', attrs: { kind: 'source', id, label: title, source_path: path ?? null, mention_id: makeId('mn') } },
            { type: 'text', text: ' ' },
          ])
          .run();
      },
      insertSkillMention: ({ skill_id, label }) => {
        editor
          ?.chain()
          .focus()
          .insertContent([
            { type: 'skillMention', attrs: { skill_id, label } },
            { type: 'text', text: ' ' },
          ])
          .run();
      },
    }),
    [editor],
  );

  useEffect(() => {
    if (!editor) return;
    editor.setOptions({ editorProps: { ...editor.options.editorProps, attributes: { ...(editor.options.editorProps.attributes as object), 'aria-label': ariaLabel ?? '' } } });
  }, [editor, ariaLabel]);

  const rows = rowsOf(menu);
  const menuNode = menu && (
    <PickerMenu
      menu={menu}
      rows={rows}
      highlight={highlight}
      placement={placement}
      onHover={setHighlight}
    />
  );

  return (
    <div
      className={[classes.composer, className].filter(Boolean).join(' ')}
      style={{ minHeight, maxHeight, overflowY: maxHeight ? 'auto' : undefined }}
      onKeyDown={(e: ReactKeyboardEvent) => {
        // Escape inside an open picker closes it without reaching the view around.
        if (e.key === 'Escape' && menuRef.current) e.stopPropagation();
      }}
    >
      <EditorContent editor={editor} />
      {menuNode && (suggestionWithinPortal ? createPortal(menuNode, document.body) : menuNode)}
    </div>
  );
});

function PickerMenu({
  menu,
  rows,
  highlight,
  placement,
  onHover,
}: {
  menu: MenuState;
  rows: PickerRow[];
  highlight: number;
  placement: 'top-start' | 'bottom-start';
  onHover: (index: number) => void;
}) {
  const rect = menu.rect;
  const width = Math.min(MENU_WIDTH, typeof window !== 'undefined' ? window.innerWidth - 16 : MENU_WIDTH);
  const left = rect ? Math.max(8, Math.min(rect.left, window.innerWidth - width - 8)) : 8;
  const style: React.CSSProperties =
    placement === 'top-start'
      ? { left, bottom: rect ? Math.max(8, window.innerHeight - rect.top + MENU_GAP) : 8, width, maxHeight: MENU_HEIGHT }
      : { left, top: rect ? Math.min(rect.bottom + MENU_GAP, window.innerHeight - 40) : 8, width, maxHeight: MENU_HEIGHT };
  const empty = menu.trigger === '@' ? noMatchesText('No matches', '@', menu.query) : noMatchesText('No matching skills', '/', menu.query);
  let index = -1;
  return (
    <div className={classes.pickerMenu} style={style} role="listbox" aria-label={menu.trigger === '@' ? 'Mentions' : 'Skills'} onMouseDown={(e) => e.preventDefault()}>
      {rows.length === 0 ? (
        <div className={classes.pickerRow} aria-disabled="true" data-disabled="true">
          {empty}
        </div>
      ) : (
        menu.groups.map((group) => (
          <div key={group.label}>
            <div className={classes.pickerLabel}>
              {group.icon && <Icon name={group.icon} size={10} />}
              {group.label}
            </div>
            {group.rows.map((row) => {
              index += 1;
              const mine = index;
              return (
                <div
                  key={row.key}
                  role="option"
                  aria-selected={mine === highlight}
                  className={classes.pickerRow}
                  data-highlighted={mine === highlight ? 'true' : undefined}
                  title={row.description}
                  onMouseEnter={() => onHover(mine)}
                  onClick={() => row.choose()}
                >
                  <span className={classes.pickerRowLabel}>{row.label}</span>
                  {row.detail && <span className={classes.pickerRowDetail}>{row.detail}</span>}
                </div>
              );
            })}
          </div>
        ))
      )}
    </div>
  );
}
