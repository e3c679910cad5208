// Real Markdown nobody here wrote, through the editor (not a test): every unique Markdown file of
// at most 200 KB under the project's node_modules, each opened as a document the way the editor
// opens one (its file read, its body through the editor's Yjs state) and (a) saved without an
// edit, (b) saved after one word is appended to its first, middle and last plain paragraph.
// A file is kept when the saved bytes are the file's with exactly that change. Run by
// scripts/bench-real-markdown.sh; prints "kept K of N" for each and lists the files not kept
// with the kind of change.
import { createHash } from 'node:crypto';
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

import { yDocToProsemirror } from 'y-prosemirror';
import { afterAll, bench } from 'vitest';
import { Transform } from '@tiptap/pm/transform';
import type { Node as PmNode } from '@tiptap/pm/model';

import { initialYDoc } from './editorState';
import { docToMarkdown, headlessEditor, sourceOf } from './markdown';
import { parseDocumentFile, serializeDocumentFile } from '../workspace';

const ROOT = resolve(__dirname, '../..');
const MAX_BYTES = 200 * 1024;
const WORD = ' benchword';
const TARGET = 0.99;
// A hand-written document: its front matter, then the file's text as it is.
const FRONT = '---\nid: doc-bench\ntitle: Bench\nfolder_id: f\ncreated_at: "2024-01-01T00:00:00.000Z"\nupdated_at: "2024-01-01T00:00:00.000Z"\nlast_opened_at: "2024-01-01T00:00:00.000Z"\n---\n';

function markdownFiles(): string[] {
  const found: string[] = [];
  const seen = new Set<string>();
  const walk = (dir: string) => {
    let entries: string[];
    try {
      entries = readdirSync(dir).sort();
    } catch {
      return;
    }
    for (const name of entries) {
      const path = join(dir, name);
      let stat;
      try {
        stat = lstatSync(path);
      } catch {
        continue;
      }
      // Links (the packages' own links back into the tree) are not followed.
      if (stat.isDirectory()) walk(path);
      else if (/\.(md|markdown)$/iu.test(name) && stat.size > 0 && stat.size <= MAX_BYTES) {
        const text = readFileSync(path, 'utf8');
        const hash = createHash('sha256').update(text).digest('hex');
        if (seen.has(hash)) continue;
        seen.add(hash);
        found.push(path);
      }
    }
  };
  walk(join(ROOT, 'node_modules'));
  return found;
}

type Position = 'first' | 'middle' | 'last';
interface Outcome {
  file: string;
  kind?: string;
}

const count = (text: string, pattern: RegExp) => (text.match(pattern) ?? []).length;

/** What kind of change turned `expected` into `got`. */
function kindOfChange(expected: string, got: string): string {
  if (got.replace(/\r\n/gu, '\n') === expected.replace(/\r\n/gu, '\n')) return 'line endings';
  if (got.trim() === expected.trim() || got.replace(/\n+/gu, '\n') === expected.replace(/\n+/gu, '\n')) return 'blank lines';
  const kinds: string[] = [];
  if (count(got, /\]\(|\]\[|^\s*\[[^\]]+\]:/gmu) < count(expected, /\]\(|\]\[|^\s*\[[^\]]+\]:/gmu)) kinds.push('link lost');
  if (count(got, /!\[|<img/giu) < count(expected, /!\[|<img/giu)) kinds.push('image lost');
  if (count(got, /<[A-Za-z/!]/gu) !== count(expected, /<[A-Za-z/!]/gu)) kinds.push('HTML changed');
  if (count(got, /\\/gu) !== count(expected, /\\/gu)) kinds.push('escapes changed');
  if (count(got, /\n/gu) !== count(expected, /\n/gu)) kinds.push('lines changed');
  const at = [...expected].findIndex((ch, i) => got[i] !== ch);
  const where = at < 0 ? expected.length : at;
  return `${kinds.join(', ') || 'text changed'} at offset ${where}: ${JSON.stringify(got.slice(Math.max(0, where - 20), where + 40))}`;
}

/** The plain paragraphs of a document: paragraph blocks of plain text whose source ends with that text. */
function plainParagraphs(doc: PmNode, body: string): Array<{ end: number; sourceEnd: number }> {
  const out: Array<{ end: number; sourceEnd: number }> = [];
  let searchFrom = 0;
  doc.firstChild?.forEach((container, offset) => {
    const content = container.firstChild;
    if (!content || content.type.name !== 'paragraph' || container.childCount !== 1) return;
    const text = content.textContent;
    const last = content.lastChild;
    // One run of plain text: no line breaks, which the source may write in more than one way.
    if (content.childCount !== 1 || text.trim().length < 20 || !last?.isText || last.marks.length > 0 || /[\\*_`<>[\]&|#~]/u.test(text)) return;
    const at = body.indexOf(text, searchFrom);
    if (at < 0) return;
    const sourceEnd = at + text.length;
    // The paragraph ends there: a blank line or the end of the body follows.
    if (!/^[ \t]*(\n[ \t]*\n|\n?$)/u.test(body.slice(sourceEnd))) return;
    searchFrom = sourceEnd;
    out.push({ end: 1 + offset + 1 + content.nodeSize - 1, sourceEnd });
  });
  return out;
}

const outcomes = { unedited: [] as Outcome[], first: [] as Outcome[], middle: [] as Outcome[], last: [] as Outcome[] };

function run(): void {
  // The bench may call this more than once: each run counts afresh.
  for (const list of Object.values(outcomes)) list.length = 0;
  const editor = headlessEditor();
  for (const path of markdownFiles()) {
    const name = relative(ROOT, path);
    const text = readFileSync(path, 'utf8');
    // A file written with CRLF line ends has them in its front matter too.
    const file = (/\r\n/u.test(text) ? FRONT.replace(/\n/gu, '\r\n') : FRONT) + text;
    let record;
    try {
      record = parseDocumentFile(file);
    } catch (error) {
      outcomes.unedited.push({ file: name, kind: `unreadable: ${String(error)}` });
      continue;
    }
    const save = (doc: PmNode) => {
      const out = docToMarkdown(editor, doc, sourceOf(editor, record.body));
      return serializeDocumentFile({ ...record, body: out.body, commentAnchorRanges: out.commentAnchorRanges });
    };
    let doc: PmNode;
    try {
      doc = yDocToProsemirror(editor.pmSchema, initialYDoc(record, null, editor));
      const saved = save(doc);
      outcomes.unedited.push({ file: name, kind: saved === file ? undefined : kindOfChange(file, saved) });
    } catch (error) {
      outcomes.unedited.push({ file: name, kind: `threw ${String(error)}` });
      continue;
    }
    const paragraphs = plainParagraphs(doc, record.body);
    if (paragraphs.length === 0) continue;
    // Where the body stands in the file (its line ends as the file has them).
    const crlf = file.includes('\r\n');
    const bodyInFile = crlf ? record.body.replace(/\n/gu, '\r\n') : record.body;
    if (!file.endsWith(bodyInFile)) continue;
    const prefix = file.slice(0, file.length - bodyInFile.length);
    const picks: Record<Position, (typeof paragraphs)[number]> = {
      first: paragraphs[0],
      middle: paragraphs[Math.floor(paragraphs.length / 2)],
      last: paragraphs[paragraphs.length - 1],
    };
    for (const position of ['first', 'middle', 'last'] as const) {
      const pick = picks[position];
      const body = record.body.slice(0, pick.sourceEnd) + WORD + record.body.slice(pick.sourceEnd);
      const expected = prefix + (crlf ? body.replace(/\n/gu, '\r\n') : body);
      try {
        const saved = save(new Transform(doc).insert(pick.end, doc.type.schema.text(WORD)).doc);
        outcomes[position].push({ file: name, kind: saved === expected ? undefined : kindOfChange(expected, saved) });
      } catch (error) {
        outcomes[position].push({ file: name, kind: `threw ${String(error)}` });
      }
    }
  }
}

bench('real Markdown files kept through the editor', run, { iterations: 1, warmupIterations: 0, time: 0 });

function report(label: string, list: Outcome[]): void {
  const lost = list.filter((o) => o.kind !== undefined);
  const kept = list.length - lost.length;
  console.log(`${label}: kept ${kept} of ${list.length} (${((100 * kept) / Math.max(1, list.length)).toFixed(1)} %, target ${TARGET * 100} %)`);
  for (const o of lost) console.log(`  not kept: ${o.file}: ${o.kind}`);
}

afterAll(() => {
  report('(a) saved without an edit', outcomes.unedited);
  report('(b) one word appended to the first plain paragraph', outcomes.first);
  report('(b) one word appended to the middle plain paragraph', outcomes.middle);
  report('(b) one word appended to the last plain paragraph', outcomes.last);
});
