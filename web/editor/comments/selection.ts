// Page-selection and DOM helpers shared by the editor, the readers and the assistant.
import { ANCHOR_CONTEXT_CHARS, createBlockAnchor, type TextAnchor } from '../../workspace';

/** The first range of the page selection, or null when there is none or it is collapsed. */
export function currentSelectionRange(win: Window = window): Range | null {
  const selection = win.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  return selection.getRangeAt(0);
}

const elementOf = (node: Node | null): Element | null => (node ? (node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement) : null);

/** The trimmed selected text when both ends lie inside one element matching the selector. */
export function selectedTextContext(selector: string, win: Window = window): string | null {
  const range = currentSelectionRange(win);
  if (!range) return null;
  const start = elementOf(range.startContainer)?.closest(selector);
  const end = elementOf(range.endContainer)?.closest(selector);
  if (!start || start !== end) return null;
  const text = range.toString().trim();
  return text === '' ? null : text;
}

/** A point above the selection for a small popover, kept inside the window. */
export function selectionRect(win: Window = window): { left: number; top: number } | null {
  const range = currentSelectionRange(win);
  if (!range) return null;
  const rect = [...range.getClientRects()].find((r) => r.width > 0 || r.height > 0) ?? range.getBoundingClientRect();
  if (!rect || (rect.width === 0 && rect.height === 0)) return null;
  const width = win.innerWidth || 1024;
  return { left: Math.min(Math.max(rect.left + rect.width / 2, 8), width - 8), top: Math.max(rect.top, 8) };
}

/** The selection's rectangles, each shorter than the line height grown to it around its centre. */
export function selectionRects(range: Range): DOMRect[] {
  const ancestor = elementOf(range.commonAncestorContainer);
  const lineHeight = ancestor ? Number.parseFloat(getComputedStyle(ancestor).lineHeight) || 0 : 0;
  return [...range.getClientRects()]
    .filter((r) => r.width > 0 && r.height > 0)
    .map((r) => (r.height >= lineHeight ? r : new DOMRect(r.left, r.top + r.height / 2 - lineHeight / 2, r.width, lineHeight)));
}

/**
 * The nearest ancestor that scrolls vertically. With `overflowing` false, the nearest that can
 * scroll, whether or not its content is taller than it now: that needs the page's styles only,
 * not its layout, which in a long document just built costs as much as laying it all out.
 */
export function scrollableAncestor(element: Element | null, { overflowing = true }: { overflowing?: boolean } = {}): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && (!overflowing || node.scrollHeight > node.clientHeight)) return node;
  }
  return null;
}

export function cssEscape(value: string): string {
  if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') return CSS.escape(value);
  return value.replace(/["\\]/gu, '\\$&');
}

function blockElementOf(node: Node, container: Element): HTMLElement | null {
  const block = elementOf(node)?.closest('[data-source-block-index]') as HTMLElement | null;
  return block && container.contains(block) ? block : null;
}

const blockNumber = (element: HTMLElement): number | null => {
  const text = element.dataset.sourceBlockIndex ?? '';
  return /^\d+$/u.test(text) ? Number(text) : null;
};

/** Whether a selection end lies strictly inside a code element (its edges are fine). */
function strictlyInsideCode(node: Node, offset: number): boolean {
  const code = elementOf(node)?.closest('code');
  if (!code) return false;
  const range = document.createRange();
  range.selectNodeContents(code);
  range.setEnd(node, offset);
  const before = range.toString().length;
  return before > 0 && before < (code.textContent ?? '').length;
}

function textOffset(block: HTMLElement, node: Node, offset: number): number {
  const range = document.createRange();
  range.selectNodeContents(block);
  range.setEnd(node, offset);
  return range.toString().length;
}

/** The anchor of a reader selection over numbered blocks, or null. */
export function selectionOffsetsIn(container: Element, win: Window = window): TextAnchor | null {
  const range = currentSelectionRange(win);
  if (!range || range.toString().trim() === '') return null;
  if (!container.contains(range.startContainer) || !container.contains(range.endContainer)) return null;
  const startBlock = blockElementOf(range.startContainer, container);
  const endBlock = blockElementOf(range.endContainer, container);
  if (!startBlock || !endBlock) return null;
  const first = blockNumber(startBlock);
  const last = blockNumber(endBlock);
  if (first === null || last === null || last < first) return null;
  if (strictlyInsideCode(range.startContainer, range.startOffset) || strictlyInsideCode(range.endContainer, range.endOffset)) return null;
  const start = textOffset(startBlock, range.startContainer, range.startOffset);
  const end = textOffset(endBlock, range.endContainer, range.endOffset);
  if (first === last) {
    if (end <= start) return null;
    return createBlockAnchor(startBlock.textContent ?? '', first, start, end);
  }
  const parts: string[] = [];
  for (let index = first; index <= last; index++) {
    const found = container.querySelectorAll(`[data-source-block-index="${index}"]`);
    if (found.length !== 1) return null;
    const text = found[0].textContent ?? '';
    parts.push(index === first ? text.slice(start) : index === last ? text.slice(0, end) : text);
  }
  const snapshot = parts.join('\n');
  if (snapshot.trim() === '') return null;
  const firstText = startBlock.textContent ?? '';
  const lastText = endBlock.textContent ?? '';
  return {
    state: 'attached',
    start: { block_index: first, offset: start, context: firstText.slice(Math.max(0, start - ANCHOR_CONTEXT_CHARS), start) },
    end: { block_index: last, offset: end, context: lastText.slice(end, end + ANCHOR_CONTEXT_CHARS) },
    text_snapshot: snapshot,
  };
}
