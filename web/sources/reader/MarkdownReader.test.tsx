import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, renderUi } from '../../ui/testing/render';
import { closeMarker, openMarker, type Annotation } from '../../workspace';
import { sourceHighlight } from './testing';
import { findMatchesInBlocks, markdownBody, markdownFindHaystacks, markPieces, plainOffset } from './markdownMarks';
import { isRemoteImage, MarkdownReader } from './MarkdownReader';
import { CONDITION_WAIT } from '../../core/testing/waits';

afterEach(cleanupUi);

const highlight = (id: string) => sourceHighlight(id);

function render(content: string, options: { annotations?: Annotation[]; query?: string; focusedKey?: string | null } = {}) {
  const blocks = markdownBody('s1', content).blocks;
  const matches = findMatchesInBlocks(markdownFindHaystacks(blocks), options.query ?? '');
  return renderUi(
    <MarkdownReader
      sourceId="s1"
      content={content}
      annotations={options.annotations ?? []}
      findMatchesByBlock={matches}
      activeAnnotationId={null}
      onFocusAnnotation={() => {}}
      onOpenAnnotation={() => {}}
      focusedFindMatchKey={options.focusedKey ?? null}
      pendingRange={null}
    />,
  );
}

const marks = (id: string) => [...document.querySelectorAll(`mark[data-source-annotation-id="${id}"]`)].map((m) => m.textContent);

describe('marks over text', () => {
  it('maps Markdown positions to plain-text positions', () => {
    // "a **b** c" → plain "a b c"; source indexes of the plain characters:
    const indexes = [0, 1, 4, 7, 8];
    expect([-3, 0, 4, 5, 8, 99].map((p) => plainOffset(indexes, 5, p))).toEqual([0, 0, 2, 3, 4, 5]);
  });

  it('nests the shorter mark inside the longer one', () => {
    const pieces = markPieces('abcdef', 0, [
      { kind: 'annotation', start: 0, end: 6, id: 'long', focused: false },
      { kind: 'annotation', start: 2, end: 4, id: 'short', focused: false },
    ]);
    expect(pieces.map((p) => [p.text, p.segments.map((s) => s.id)])).toEqual([
      ['ab', ['long']],
      ['cd', ['long', 'short']],
      ['ef', ['long']],
    ]);
  });
});

describe('the Markdown reader', () => {
  it('marks a highlight spanning two paragraphs in both, with one rail', () => {
    const content = `First ${openMarker('h1')}part of one.\n\nSecond part${closeMarker('h1')} ends here.`;
    render(content, { annotations: [highlight('h1')] });
    expect(marks('h1')).toEqual(['part of one.', 'Second part']);
    const rails = document.querySelectorAll('[data-source-rail-id="h1"]');
    expect(rails.length).toBeLessThanOrEqual(1);
    // Only the first piece of a highlight is announced.
    expect([...document.querySelectorAll('mark[data-source-annotation-id="h1"]')].map((m) => m.getAttribute('aria-hidden'))).toEqual([null, 'true']);
  });

  it('nests overlapping highlights and find matches by length, all clickable marks', () => {
    const content = `${openMarker('outer')}Alpha ${openMarker('inner')}beta${closeMarker('inner')} gamma${closeMarker('outer')}`;
    render(content, { annotations: [highlight('outer'), highlight('inner')], query: 'bet', focusedKey: 'find-0-6' });
    const inner = document.querySelector('mark[data-source-annotation-id="inner"]')!;
    expect(inner.closest('mark[data-source-annotation-id="outer"]')).not.toBeNull();
    const find = document.querySelector('mark[data-find-match-id="find-0-6"]')!;
    expect(find.textContent).toBe('bet');
    expect(find.className).toBe('find-match-current');
    expect(find.closest('mark[data-source-annotation-id="inner"]')).not.toBeNull();
  });

  it('marks nothing for a blank query and leaves unknown markers unmarked', () => {
    render(`${openMarker('ghost')}Words${closeMarker('ghost')} and more words`, { query: '   ' });
    expect(document.querySelectorAll('mark').length).toBe(0);
    expect(document.querySelector('[data-source-block-index="0"]')?.textContent).toBe('Words and more words');
  });

  it('finds a word in every paragraph, case-blind, with keys by block and offset', () => {
    const blocks = markdownBody('s2', '# Archive\n\nThe **archive** holds an archive.').blocks;
    const matches = findMatchesInBlocks(markdownFindHaystacks(blocks), ' ARCHIVE ');
    expect([...matches.values()].flat().map((m) => m.matchKey)).toEqual(['find-0-0', 'find-1-4', 'find-1-21']);
  });

  it('opens only web and mail links, never navigating the page, and waits before loading a remote image', async () => {
    const opened: string[] = [];
    render('[web](https://example.org) [script](javascript:alert(1)) ![chart](https://example.org/c.png) ![local](data:image/png;base64,AA==)');
    // What the reader did with each click is read where it ends, on the window; the test DOM is
    // then kept from following the link itself (it would fetch the address).
    const seen = (event: Event) => {
      opened.push(`${(event.target as HTMLElement).textContent}:${event.defaultPrevented}`);
      event.preventDefault();
    };
    window.addEventListener('click', seen);
    try {
      for (const link of document.querySelectorAll('a')) link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    } finally {
      window.removeEventListener('click', seen);
    }
    // Outside the shell a web link keeps its default (a new browsing context); anything else is stopped.
    expect(opened).toEqual(['web:false', 'script:true']);
    expect(document.querySelector('img[src^="https:"]')).toBeNull();
    const placeholder = document.querySelector('button[title^="Load image from"]')!;
    expect(placeholder.textContent).toBe('chart');
    click(placeholder);
    await vi.waitFor(() => expect(document.querySelector('img[src="https://example.org/c.png"]')).not.toBeNull(), CONDITION_WAIT);
    expect(document.querySelector('img[alt="local"]')).not.toBeNull();
    expect([isRemoteImage('//cdn.example/x.png'), isRemoteImage('HTTP://a/b'), isRemoteImage('images/x.png')]).toEqual([true, true, false]);
  });

  it('draws code blocks, rules and images without alt text, also inside a quote', () => {
    const cases: Array<[string, string, string]> = [
      ['```js\nlet total = 1;\n```', 'pre > code.language-js', 'let total = 1;'],
      ['    indented code', 'pre > code', 'indented code'],
      ['---', 'hr', ''],
      ['![](figure.png)', 'img[src="figure.png"]', ''],
      ['> ```\n> quoted code\n> ```', 'blockquote pre > code', 'quoted code'],
      ['> ***', 'blockquote hr', ''],
      ['> ![](quoted.png)', 'blockquote img[src="quoted.png"]', ''],
      ['Before the rule.\n***', 'hr', ''],
    ];
    for (const [content, selector, text] of cases) {
      render(content);
      const drawn = document.querySelector(selector);
      expect(drawn, content).not.toBeNull();
      expect(drawn?.textContent, content).toBe(text);
      cleanupUi();
    }
  });

  it('marks a find match inside a code block where find counts it', () => {
    for (const content of ['```\nthe archive list\n```', 'Intro to the list.\n```sh\nls archive/\n```', '> ```\n> archive\n> ```', '    old archive']) {
      render(content, { query: 'archive' });
      expect([...document.querySelectorAll('pre mark[data-find-match-id]')].map((m) => m.textContent), content).toEqual(['archive']);
      cleanupUi();
    }
  });
});
