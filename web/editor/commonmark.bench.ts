// Round trip of CommonMark's own examples through the editor (not a test). For
// each example, a document holding one paragraph and the example is opened the way the editor
// opens a document (through its Yjs state), the paragraph is edited, and the document is saved;
// the example is kept when its bytes come back as they were. The paragraph comes first, so an
// example that runs to the end of the document (an unclosed fence) does not take it in; a second
// figure puts it after the example. Run by scripts/bench-commonmark.sh; prints "kept K of N"
// and the examples not kept.
import { createRequire } from 'node:module';

import { yDocToProsemirror } from 'y-prosemirror';
import { afterAll, bench } from 'vitest';
import { Transform } from '@tiptap/pm/transform';

import { initialYDoc } from './editorState';
import { docToMarkdown, headlessEditor, sourceOf } from './markdown';
import type { DocumentRecord } from '../workspace';

const require = createRequire(import.meta.url);
const spec = require('commonmark-spec') as { tests: Array<{ markdown: string; section: string; number: number }> };

const PARAGRAPH = 'The paragraph the writer edits.';
const TYPED = ' Edited';
const TARGET = 0.99;

interface Outcome {
  number: number;
  section: string;
  reason?: string;
}

function roundTrip(example: string, paragraphFirst: boolean): string | undefined {
  const editor = headlessEditor();
  const body = paragraphFirst ? `${PARAGRAPH}\n\n${example}` : `${example}\n${PARAGRAPH}\n`;
  const record = { id: 'doc-bench', title: 'Bench', folder_id: 'f', created_at: '', updated_at: '', last_opened_at: '', body } as DocumentRecord;
  const doc = yDocToProsemirror(editor.pmSchema, initialYDoc(record, null, editor));
  let end = -1;
  doc.descendants((node, pos) => {
    if (end < 0 && node.isTextblock && node.textContent === PARAGRAPH) end = pos + 1 + node.content.size;
    return end < 0;
  });
  if (end < 0) return 'the paragraph beside it is not a block of its own';
  const edited = new Transform(doc).insert(end, doc.type.schema.text(TYPED)).doc;
  const out = docToMarkdown(editor, edited, sourceOf(editor, body)).body;
  const expected = body.replace(`${PARAGRAPH}\n`, `${PARAGRAPH}${TYPED}\n`);
  if (out === expected) return undefined;
  const at = [...expected].findIndex((ch, i) => out[i] !== ch);
  return `bytes differ from offset ${at < 0 ? expected.length : at}: ${JSON.stringify(out.slice(Math.max(0, at - 10), at + 30))}`;
}

const outcomes = { before: [] as Outcome[], after: [] as Outcome[] };

function run(paragraphFirst: boolean): Outcome[] {
  return spec.tests.map((test) => {
    // CommonMark's examples write tabs as arrows.
    const example = test.markdown.replace(/→/gu, '\t');
    let reason: string | undefined;
    try {
      reason = roundTrip(example, paragraphFirst);
    } catch (error) {
      reason = `threw ${String(error)}`;
    }
    return { number: test.number, section: test.section, reason };
  });
}

bench(
  'CommonMark examples kept through an edit beside them',
  () => {
    outcomes.before = run(true);
    outcomes.after = run(false);
  },
  { iterations: 1, warmupIterations: 0, time: 0 },
);

function report(label: string, list: Outcome[]): void {
  const lost = list.filter((o) => o.reason !== undefined);
  const kept = list.length - lost.length;
  console.log(`${label}kept ${kept} of ${list.length} (${((100 * kept) / Math.max(1, list.length)).toFixed(1)} %, target ${TARGET * 100} %)`);
  for (const o of lost) console.log(`  not kept: example ${o.number} (${o.section}): ${o.reason}`);
}

afterAll(() => {
  report('', outcomes.before);
  report('with the edited paragraph after the example: ', outcomes.after);
});
