// The writer's Markdown source beside what the editor shows of it.
//
// Link reference definitions hold for the whole document: they are read once from the whole body
// and each block is read with its reference links written out as inline links, so the editor
// shows them as links while the file keeps the writer's own syntax.
//
// An edit to the text of a block is applied to the block's source at the same place: the text the
// editor shows is mapped, character by character, to the characters of the source that show it
// (text of Markdown and of HTML alike), and only those characters change. What the editor does
// not show (HTML, images, link addresses, other syntax) stays as the writer wrote it.
import DiffMatchPatch from 'diff-match-patch';
import type { Fragment, Mark, Node as PmNode } from '@tiptap/pm/model';

import { parseBody } from '../workspace';
import { COMMENT_MARK } from './comments/commentMark';

interface MdNode {
  type: string;
  value?: string;
  url?: string;
  title?: string | null;
  alt?: string | null;
  label?: string | null;
  identifier?: string;
  referenceType?: string;
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}

const startOf = (node: MdNode): number => node.position?.start.offset ?? 0;
const endOf = (node: MdNode): number => node.position?.end.offset ?? 0;

// ---- link reference definitions ----

export interface Definitions {
  /** The definitions' own text, one a line, to read a block's references against. */
  text: string;
  /** By normalised label: the destination and title. */
  byLabel: Map<string, { url: string; title: string | null }>;
}

const DEFINITION_LINE = /^ {0,3}\[[^\]\n]+\]:/mu;
const normaliseLabel = (label: string): string => label.trim().replace(/\s+/gu, ' ').toLowerCase();

/** The link reference definitions of a whole body, or none when it holds none. */
export function readDefinitions(body: string): Definitions | undefined {
  if (!DEFINITION_LINE.test(body)) return undefined;
  const byLabel = new Map<string, { url: string; title: string | null }>();
  const lines: string[] = [];
  const visit = (node: MdNode): void => {
    if (node.type === 'definition') {
      const key = normaliseLabel(node.label ?? node.identifier ?? '');
      // The first definition of a label wins.
      if (!byLabel.has(key)) {
        byLabel.set(key, { url: node.url ?? '', title: node.title ?? null });
        lines.push(body.slice(startOf(node), endOf(node)).replace(/\n/gu, ' ').trim());
      }
      return;
    }
    for (const child of node.children ?? []) visit(child);
  };
  visit(parseBody(body));
  if (byLabel.size === 0) return undefined;
  return { text: lines.join('\n'), byLabel };
}

/** A block's source read with the document's definitions after it (offsets of the block unchanged). */
function parseWithDefinitions(text: string, definitions: Definitions | undefined): MdNode {
  return parseBody(definitions ? `${text}\n\n${definitions.text}\n` : text);
}

const destination = (url: string): string => (/[\s()<>]/u.test(url) ? `<${url.replace(/[<>]/gu, (ch) => encodeURIComponent(ch))}>` : url);
const titlePart = (title: string | null): string => (title ? ` "${title.replace(/"/gu, '\\"')}"` : '');

/**
 * A block's source as the block editor reads it: reference links and images written as inline
 * ones, and link reference definitions (which show nothing) left out. The text itself when it
 * holds neither.
 */
export function withInlineReferences(text: string, definitions: Definitions | undefined): string {
  if (!text.includes('[') || (!definitions && !DEFINITION_LINE.test(text))) return text;
  const tree = parseWithDefinitions(text, definitions);
  let changed = false;
  const render = (node: MdNode, from: number, to: number): string => {
    let out = '';
    let at = from;
    for (const child of node.children ?? []) {
      const start = startOf(child);
      const end = endOf(child);
      if (start < at || end > to) continue;
      out += text.slice(at, start) + rewrite(child);
      at = end;
    }
    return out + text.slice(at, to);
  };
  const rewrite = (node: MdNode): string => {
    const start = startOf(node);
    const end = endOf(node);
    if (start >= text.length) return '';
    const label = normaliseLabel(node.label ?? node.identifier ?? '');
    const target = definitions?.byLabel.get(label);
    if (node.type === 'definition') {
      changed = true;
      return '';
    }
    if (node.type === 'linkReference' && target) {
      changed = true;
      const children = node.children ?? [];
      const inner = children.length > 0 ? render(node, startOf(children[0]), endOf(children[children.length - 1])) : '';
      return `[${inner}](${destination(target.url)}${titlePart(target.title)})`;
    }
    if (node.type === 'imageReference' && target) {
      changed = true;
      return `![${(node.alt ?? '').replace(/[[\]\\]/gu, '\\$&')}](${destination(target.url)}${titlePart(target.title)})`;
    }
    return node.children ? render(node, start, end) : text.slice(start, end);
  };
  const out = render(tree, 0, text.length);
  return changed ? out : text;
}

// ---- what the editor shows of a block, and where the source holds it ----

/** One character of a text the editor shows: its marks (comment marks left out) as a key. */
interface Shown {
  text: string;
  marks: string[];
}

// A hard break shows as a line break; between two text blocks stands a paragraph separator.
const BLOCK_SEPARATOR = '\u2029';

const marksKey = (marks: readonly Mark[]): string =>
  JSON.stringify(marks.filter((m) => m.type.name !== COMMENT_MARK).map((m) => [m.type.name, m.attrs]));

/** The text of a run of editor blocks, with each character's marks. */
export function shownText(nodes: readonly PmNode[]): Shown {
  let text = '';
  const marks: string[] = [];
  let first = true;
  for (const container of nodes) {
    container.descendants((node) => {
      if (node.isTextblock) {
        if (!first) {
          text += BLOCK_SEPARATOR;
          marks.push('');
        }
        first = false;
        return true;
      }
      if (node.isText) {
        const value = node.text ?? '';
        const key = marksKey(node.marks);
        text += value;
        for (let k = 0; k < value.length; k++) marks.push(key);
      } else if (node.isInline) {
        text += node.type.name === 'hardBreak' ? '\n' : '\ufffc';
        marks.push(marksKey(node.marks));
      }
      return true;
    });
  }
  return { text, marks };
}

/**
 * Whether two runs of editor blocks show the same text: each text block's type and its words
 * with their styles, white space and line breaks aside.
 */
export function sameText(a: readonly PmNode[], b: readonly PmNode[]): boolean {
  const shape = (nodes: readonly PmNode[]): string[] => {
    const out: string[] = [];
    for (const container of nodes)
      container.descendants((node) => {
        if (!node.isTextblock) return true;
        let text = '';
        let space = false;
        node.forEach((child) => {
          const value = child.isText ? (child.text ?? '') : ' ';
          const key = child.isText ? marksKey(child.marks) : '';
          for (const ch of value) {
            if (/\s/u.test(ch)) space = true;
            else {
              if (space && text !== '') text += ' ';
              space = false;
              text += `${ch}\u0000${key}\u0001`;
            }
          }
        });
        if (text !== '') out.push(`${node.type.name}${JSON.stringify(node.attrs)}:${text}`);
        return false;
      });
    return out;
  };
  const x = shape(a);
  const y = shape(b);
  return x.length === y.length && x.every((t, i) => t === y[i]);
}

type Kind = 'markdown' | 'html' | 'code';

/** The characters of a block's source that show as text, each with the source span that holds it. */
interface Visible {
  text: string;
  starts: number[];
  ends: number[];
  kinds: Kind[];
}

const ENTITY = /^&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{1,31}));/u;
const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', reg: '®', mdash: '—', ndash: '–', hellip: '…' };

function decodeEntity(source: string, at: number): { value: string; length: number } | undefined {
  const match = ENTITY.exec(source.slice(at, at + 40));
  if (!match) return undefined;
  let value: string | undefined;
  if (match[1] || match[2]) {
    const code = Number.parseInt(match[1] ?? match[2], match[1] ? 10 : 16);
    value = code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\ufffd';
  } else value = NAMED[match[3]] ?? namedByDom(match[0]);
  return value === undefined ? undefined : { value, length: match[0].length };
}

function namedByDom(entity: string): string | undefined {
  if (typeof document === 'undefined') return undefined;
  const area = document.createElement('textarea');
  area.innerHTML = entity;
  const value = area.value;
  return value === entity ? undefined : value;
}

const PUNCTUATION = /[!-/:-@[-`{-~]/u;

function visibleSource(source: string, definitions: Definitions | undefined): Visible {
  const out: Visible = { text: '', starts: [], ends: [], kinds: [] };
  const push = (ch: string, start: number, end: number, kind: Kind) => {
    out.text += ch;
    out.starts.push(start);
    out.ends.push(end);
    out.kinds.push(kind);
  };
  // A node's value laid over its source: escapes and entities stand for one character, and
  // source the value leaves out (indentation, markers) is passed over.
  const align = (value: string, from: number, to: number, kind: Kind) => {
    let i = from;
    for (const ch of value) {
      for (;;) {
        if (i >= to) return;
        const c = source[i];
        if (c === ch) {
          push(ch, i, i + 1, kind);
          i += 1;
          break;
        }
        if (kind === 'markdown' && c === '\\' && source[i + 1] === ch && PUNCTUATION.test(ch)) {
          push(ch, i, i + 2, kind);
          i += 2;
          break;
        }
        if (kind !== 'code' && c === '&') {
          const entity = decodeEntity(source, i);
          if (entity && entity.value.startsWith(ch)) {
            push(ch, i, i + entity.length, kind);
            i += entity.length;
            break;
          }
        }
        if (/\s/u.test(ch) && /\s/u.test(c)) {
          push(ch, i, i + 1, kind);
          i += 1;
          break;
        }
        i += 1;
      }
    }
  };
  const html = (from: number, to: number) => {
    let i = from;
    let hidden: string | null = null; // inside <script> or <style>
    while (i < to) {
      const c = source[i];
      if (c === '<' && source.startsWith('<!--', i)) {
        const close = source.indexOf('-->', i + 4);
        i = close < 0 || close + 3 > to ? to : close + 3;
        continue;
      }
      if (c === '<' && /[A-Za-z/!?]/u.test(source[i + 1] ?? '')) {
        let j = i + 1;
        let quote: string | null = null;
        for (; j < to; j++) {
          const d = source[j];
          if (quote) {
            if (d === quote) quote = null;
          } else if (d === '"' || d === "'") quote = d;
          else if (d === '>') break;
        }
        const tag = /^<(\/?)([A-Za-z][A-Za-z0-9-]*)/u.exec(source.slice(i, j));
        if (tag && /^(script|style)$/iu.test(tag[2])) hidden = tag[1] ? null : tag[2];
        i = j + 1;
        continue;
      }
      if (hidden) {
        i += 1;
        continue;
      }
      if (c === '&') {
        const entity = decodeEntity(source, i);
        if (entity) {
          push(entity.value[0], i, i + entity.length, 'html');
          i += entity.length;
          continue;
        }
      }
      push(c, i, i + 1, 'html');
      i += 1;
    }
  };
  const visit = (node: MdNode): void => {
    const start = startOf(node);
    const end = Math.min(endOf(node), source.length);
    if (start >= source.length) return;
    switch (node.type) {
      case 'text':
        return align(node.value ?? '', start, end, 'markdown');
      case 'inlineCode':
        return align(node.value ?? '', start + (/^`+/u.exec(source.slice(start))?.[0].length ?? 0), end, 'code');
      case 'code':
        return align(node.value ?? '', start + (/^[^\n]*\n/u.exec(source.slice(start, end))?.[0].length ?? 0), end, 'code');
      case 'html':
        return html(start, end);
      case 'break':
        return push('\n', start, end, 'markdown');
      case 'image':
      case 'imageReference':
      case 'definition':
      case 'thematicBreak':
        return;
      default:
        for (const child of node.children ?? []) visit(child);
    }
  };
  visit(parseWithDefinitions(source, definitions));
  return out;
}

// ---- an edit of the shown text applied to the source ----

const dmp = new DiffMatchPatch();
dmp.Diff_Timeout = 0;

/** For each character of `from`, the index of the character of `to` it stands for, or -1. */
function alignment(from: string, to: string): Int32Array {
  const map = new Int32Array(from.length).fill(-1);
  let a = 0;
  let b = 0;
  for (const [op, text] of dmp.diff_main(from, to, false)) {
    if (op === 0) {
      for (let k = 0; k < text.length; k++) map[a + k] = b + k;
      a += text.length;
      b += text.length;
    } else if (op === -1) a += text.length;
    else b += text.length;
  }
  return map;
}

interface UnitMap {
  shown: Shown;
  visible: Visible;
  toVisible: Int32Array;
}

const unitMaps = new WeakMap<object, UnitMap>();

// Characters of text that Markdown would read as syntax, escaped so the text reads back as itself.
const INLINE_SYNTAX = /[\\`*[\]~]|_(?![\p{L}\p{N}])|(?<![\p{L}\p{N}])_/gu;
const LINE_START_SYNTAX = /^([ \t]*)(#{1,6}(?=[ \t]|$)|[-+>|]|\d{1,9}(?=[.)](?:[ \t]|$)))/u;

export function escapeText(text: string, lineStart: boolean): string {
  let out = text.replace(INLINE_SYNTAX, (ch) => `\\${ch}`);
  if (lineStart) out = out.replace(LINE_START_SYNTAX, (_all, lead: string, marker: string) => (/^\d/u.test(marker) ? `${lead}${marker}\\` : `${lead}\\${marker}`));
  return out;
}

/** Typed text as source of the kind it goes into, reading back as that text. */
function asSource(text: string, kind: Kind, lineStart: boolean): string {
  if (kind === 'code') return text;
  if (kind === 'html') return text.replace(/&/gu, '&amp;').replace(/</gu, '&lt;').replace(/>/gu, '&gt;').replace(/\n/gu, '<br>\n').replace(/\u2029/gu, '\n\n');
  const parts = text.split(/(\n|\u2029)/u);
  let out = '';
  let atLineStart = lineStart;
  for (const part of parts) {
    if (part === '\n') {
      out += '\\\n';
      atLineStart = true;
    } else if (part === BLOCK_SEPARATOR) {
      out += '\n\n';
      atLineStart = true;
    } else if (part !== '') {
      // Typed "<" would open HTML beside the writer's source.
      out += escapeText(part, atLineStart).replace(/</gu, '\\<');
      atLineStart = false;
    }
  }
  return out;
}

/** The shown text of a source block and where its source holds it, kept while the block lives. */
function unitMap(key: object, source: string, before: readonly PmNode[], definitions: Definitions | undefined): UnitMap {
  let map = unitMaps.get(key);
  if (!map) {
    const shown = shownText(before);
    const visible = visibleSource(source, definitions);
    map = { shown, visible, toVisible: alignment(shown.text, visible.text) };
    unitMaps.set(key, map);
  }
  return map;
}

/**
 * The source of a block with the writer's text edit applied at the place it was made, or
 * undefined when the edit cannot be placed in the source. `key` identifies the source block (its
 * map is kept while the block lives); `before` are the editor blocks read from it, `after` the
 * edited blocks. The caller checks that the result reads back as the edited blocks.
 */
export function applyTextEdit(key: object, source: string, before: readonly PmNode[], after: readonly PmNode[], definitions: Definitions | undefined): string | undefined {
  const { shown, visible, toVisible } = unitMap(key, source, before, definitions);
  const edited = shownText(after);
  if (edited.text === shown.text) return undefined;
  const edits: Array<{ from: number; to: number; text: string }> = [];
  // The source place of a shown offset: after the shown character before it when the typed
  // text takes that character's marks, else before the one after it.
  const mappedBefore = (offset: number): number => {
    for (let k = offset - 1; k >= 0; k--) if (toVisible[k] >= 0) return k;
    return -1;
  };
  const mappedAfter = (offset: number): number => {
    for (let k = offset; k < shown.text.length; k++) if (toVisible[k] >= 0) return k;
    return -1;
  };
  let a = 0;
  let b = 0;
  for (const [op, text] of dmp.diff_main(shown.text, edited.text, false)) {
    if (op === 0) {
      a += text.length;
      b += text.length;
      continue;
    }
    if (op === -1) {
      for (let k = a; k < a + text.length; k++) {
        const v = toVisible[k];
        if (v >= 0) edits.push({ from: visible.starts[v], to: visible.ends[v], text: '' });
        else if (text[k - a] !== ' ') return undefined;
      }
      a += text.length;
      continue;
    }
    const typedMarks = edited.marks[b];
    b += text.length;
    const previous = mappedBefore(a);
    const next = mappedAfter(a);
    // Typed at the end of a block of one text block: after all of its source, when it does not
    // plainly continue the last character shown (a hidden image or HTML may follow that).
    if (next < 0 && before.length === 1 && !shown.text.includes(BLOCK_SEPARATOR) && !(previous === a - 1 && shown.marks[previous] === typedMarks)) {
      const at = source.replace(/\s+$/u, '').length;
      const kind = previous >= 0 ? visible.kinds[toVisible[previous]] : 'markdown';
      edits.push({ from: at, to: at, text: asSource(text, kind === 'code' ? 'markdown' : kind, at === 0 || source[at - 1] === '\n') });
      continue;
    }
    // A character the editor shows between the mapped ones (a line break, an object) that the
    // source does not hold as text: the edit cannot be placed beside it.
    const onlySpaces = (from: number, to: number) => /^ *$/u.test(shown.text.slice(from, to));
    // A new block boundary (the writer split a block) takes no marks.
    const fits = (k: number) => typedMarks === '' || shown.marks[k] === typedMarks;
    const takesPrevious = previous >= 0 && fits(previous) && onlySpaces(previous + 1, a);
    const takesNext = next >= 0 && fits(next) && onlySpaces(a, next);
    let at: number;
    let v: number;
    if (takesPrevious) {
      v = toVisible[previous];
      at = visible.ends[v];
    } else if (takesNext) {
      v = toVisible[next];
      at = visible.starts[v];
    } else return undefined;
    const lineStart = at === 0 || source[at - 1] === '\n';
    edits.push({ from: at, to: at, text: asSource(text, visible.kinds[v], lineStart) });
  }
  if (edits.length === 0) return undefined;
  edits.sort((x, y) => x.from - y.from || x.to - y.to);
  let out = '';
  let last = 0;
  for (const edit of edits) {
    if (edit.from < last) {
      if (edit.to <= last && edit.text === '') continue;
      return undefined;
    }
    out += source.slice(last, edit.from) + edit.text;
    last = edit.to;
  }
  return out + source.slice(last);
}

// ---- an edit the source cannot take in place: only the run or the line it changed is rewritten ----

/** How the caller writes inline content as Markdown, and tells whether a source reads as it. */
export interface RunWriter {
  write: (content: Fragment) => string;
  reads: (source: string, content: Fragment) => boolean;
}

const ATX_START = /^ {0,3}#{1,6}(?:[ \t]+|$)/u;
const LINE_BREAK_TAG = /<br\s*\/?>/iu;

/**
 * The source of a paragraph or heading block with each changed line rewritten from
 * the edited block: of each line only the run of words that changed, bounded by unstyled spaces
 * (or else the whole line), whose source reads as what the editor showed of it. The lines'
 * breaks (soft, backslash, trailing spaces, `<br>`) and everything outside the rewritten runs
 * stay as the writer wrote them. Undefined when a changed line has no such run, or the edit adds
 * or removes a line.
 */
export function rewriteChangedRuns(
  key: object,
  source: string,
  before: readonly PmNode[],
  after: readonly PmNode[],
  definitions: Definitions | undefined,
  writer: RunWriter,
): string | undefined {
  if (before.length !== 1 || after.length !== 1 || before[0].childCount !== 1 || after[0].childCount !== 1) return undefined;
  const old = before[0].firstChild!;
  const now = after[0].firstChild!;
  if (old.type !== now.type || !/^(paragraph|heading)$/u.test(old.type.name) || JSON.stringify(old.attrs) !== JSON.stringify(now.attrs)) return undefined;
  const { shown, visible, toVisible } = unitMap(key, source, before, definitions);
  const edited = shownText(after);
  // In one text block a shown character is one position of its content.
  if (shown.text.length !== old.content.size || edited.text.length !== now.content.size) return undefined;
  const breaksOf = (text: string) => [...text.matchAll(/\n/gu)].map((m) => m.index);
  const oldBreaks = breaksOf(shown.text);
  const newBreaks = breaksOf(edited.text);
  if (oldBreaks.length !== newBreaks.length) return undefined;

  // Where each line break stands in the source.
  const mappedEnd = (k: number): number => {
    for (let j = k; j >= 0; j--) if (toVisible[j] >= 0) return visible.ends[toVisible[j]];
    return 0;
  };
  const mappedStart = (k: number): number => {
    for (let j = k; j < shown.text.length; j++) if (toVisible[j] >= 0) return visible.starts[toVisible[j]];
    return source.length;
  };
  const breakSpans: Array<{ start: number; end: number }> = [];
  for (const k of oldBreaks) {
    const v = toVisible[k];
    if (v >= 0 && visible.text[v] === '\n') {
      breakSpans.push({ start: visible.starts[v], end: visible.ends[v] });
      continue;
    }
    const from = mappedEnd(k - 1);
    const tag = LINE_BREAK_TAG.exec(source.slice(from, mappedStart(k + 1)));
    if (!tag) return undefined;
    breakSpans.push({ start: from + tag.index, end: from + tag.index + tag[0].length });
  }
  const contentStart = old.type.name === 'heading' ? (ATX_START.exec(source)?.[0].length ?? -1) : /^\s*/u.exec(source)![0].length;
  if (contentStart < 0) return undefined;
  const contentEnd = source.replace(/\s+$/u, '').length;
  if (old.type.name === 'heading' && /[ \t]#+$/u.test(source.slice(0, contentEnd))) return undefined;

  const isSpace = (ch: string | undefined) => ch !== undefined && /\s/u.test(ch);
  const plainSpace = (k: number) => isSpace(shown.text[k]) && shown.marks[k] === '[]' && toVisible[k] >= 0 && visible.kinds[toVisible[k]] === 'markdown';
  const edits: Array<{ from: number; to: number; text: string }> = [];
  for (let line = 0; line <= oldBreaks.length; line++) {
    const a0 = line === 0 ? 0 : oldBreaks[line - 1] + 1;
    const a1 = line < oldBreaks.length ? oldBreaks[line] : shown.text.length;
    const b0 = line === 0 ? 0 : newBreaks[line - 1] + 1;
    const b1 = line < newBreaks.length ? newBreaks[line] : edited.text.length;
    const same = (i: number, j: number) => shown.text[i] === edited.text[j] && shown.marks[i] === edited.marks[j];
    const length = a1 - a0;
    const plainAt = (k: number) => plainSpace(a0 + k) && same(a0 + k, b0 + k);
    // The changed runs of the line, in its own offsets (`shift`: how much longer the edited run is).
    const runs: Array<{ left: number; right: number; shift: number }> = [];
    if (length === b1 - b0 && shown.text.slice(a0, a1) === edited.text.slice(b0, b1)) {
      // Styles changed alone: each changed stretch widened to whole words between unstyled spaces.
      for (let k = 0; k < length; k++) {
        if (same(a0 + k, b0 + k)) continue;
        let left = k;
        while (left > 0 && !plainAt(left - 1)) left--;
        let right = k + 1;
        while (right < length && !plainAt(right)) right++;
        const last = runs[runs.length - 1];
        if (last && left <= last.right) last.right = right;
        else runs.push({ left, right, shift: 0 });
        k = right;
      }
    } else {
      let p = 0;
      while (a0 + p < a1 && b0 + p < b1 && same(a0 + p, b0 + p)) p++;
      if (p === length && p === b1 - b0) continue;
      let q = 0;
      while (q < length - p && q < b1 - b0 - p && same(a1 - 1 - q, b1 - 1 - q)) q++;
      let left = p;
      while (left > 0 && !plainSpace(a0 + left - 1)) left--;
      let right = length - q;
      while (right < length && !plainSpace(a0 + right)) right++;
      runs.push({ left, right, shift: b1 - b0 - length });
    }
    if (runs.length === 0) continue;
    // The line's own source, its edge spaces aside (the editor shows a soft break's line end as one).
    const lineFrom = line === 0 ? contentStart : breakSpans[line - 1].end;
    const lineTo = line < oldBreaks.length ? breakSpans[line].start : contentEnd;
    const lineSource = { from: lineFrom + /^\s*/u.exec(source.slice(lineFrom, lineTo))![0].length, to: lineFrom + source.slice(lineFrom, lineTo).replace(/\s+$/u, '').length };
    const rewrite = (run: { left: number; right: number; shift: number }): { from: number; to: number; text: string } | undefined => {
      const from = run.left === 0 ? lineSource.from : visible.ends[toVisible[a0 + run.left - 1]];
      const to = run.right === length ? lineSource.to : visible.starts[toVisible[a0 + run.right]];
      // Edge spaces of a line are the editor's reading of the line's end, not the writer's text.
      let s0 = a0 + run.left;
      let s1 = a0 + run.right;
      let e0 = b0 + run.left;
      let e1 = b0 + run.right + run.shift;
      if (run.left === 0) {
        while (s0 < s1 && isSpace(shown.text[s0])) s0++;
        while (e0 < e1 && isSpace(edited.text[e0])) e0++;
      }
      if (run.right === length) {
        while (s1 > s0 && isSpace(shown.text[s1 - 1])) s1--;
        while (e1 > e0 && isSpace(edited.text[e1 - 1])) e1--;
      }
      if (from > to || e0 > e1 || !writer.reads(source.slice(from, to), old.content.cut(s0, s1))) return undefined;
      const text = e0 === e1 ? '' : writer.write(now.content.cut(e0, e1));
      return text.includes('\n') ? undefined : { from, to, text };
    };
    const written = runs.map(rewrite);
    if (written.every((edit) => edit !== undefined)) edits.push(...written);
    else {
      const whole = rewrite({ left: 0, right: length, shift: b1 - b0 - length });
      if (!whole) return undefined;
      edits.push(whole);
    }
  }
  if (edits.length === 0) return undefined;
  let out = '';
  let last = 0;
  for (const edit of edits) {
    out += source.slice(last, edit.from) + edit.text;
    last = edit.to;
  }
  return out + source.slice(last);
}
