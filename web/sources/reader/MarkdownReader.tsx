// The Markdown reader: a source's body drawn paragraph by paragraph with its highlights and find
// matches marked in the text, and a rail beside each highlight. Links leave the program only for
// web and mail addresses, and remote images wait for the writer before they are fetched.
import { Fragment, memo, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode, type MouseEvent as ReactMouseEvent } from 'react';

import { createLogger, errorMessage, invokePlugin, isShell } from '../../core';
import { mayOpenOutside } from '../../editor';
import { assignLanes, railLaneOffset } from '../../editor/plugins/commentHighlight';
import { isRemoteUrl, RemoteImage } from '../../ui';
import { paragraphText, parseBody, type Annotation } from '../../workspace';
import { highlightSegmentsByBlock, markdownBody, markPieces, onMarkRect, type MarkSegment } from './markdownMarks';
import { PendingRangeOverlay } from './PendingRangeOverlay';
import type { FindMatch } from './pdfText';
import classes from './reader.module.css';

const log = createLogger('source.markdown');

interface MdNode {
  type: string;
  value?: string;
  alt?: string | null;
  url?: string;
  depth?: number;
  ordered?: boolean;
  start?: number | null;
  lang?: string | null;
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}

/** The Markdown text a node was parsed from. */
export function nodeSourceText(node: MdNode, markdown: string): string {
  const from = node.position?.start.offset;
  const to = node.position?.end.offset;
  return from !== undefined && to !== undefined ? markdown.slice(from, to) : (node.value ?? '');
}

/** Whether an image address would be fetched from outside the app. */
export function isRemoteImage(url: string): boolean {
  return isRemoteUrl(url);
}

function openLink(event: ReactMouseEvent<HTMLAnchorElement>, href: string): void {
  if (!isShell) {
    if (!mayOpenOutside(href)) event.preventDefault();
    return;
  }
  // Inside the shell the web view never navigates: an allowed address goes to the system.
  event.preventDefault();
  if (!mayOpenOutside(href)) return;
  invokePlugin('opener', 'open_url', { url: href.trim() }).catch((error: unknown) =>
    log.warn('source.markdown.open_link_failed', { url: href, error: errorMessage(error) }),
  );
}

interface RenderState {
  markdown: string;
  cursor: number;
  segments: readonly MarkSegment[];
  seen: Set<string>;
  /** The paragraph's plain text with the Markdown index of each character, read once. */
  plain?: { text: string; sourceIndexes: number[] };
}

function wrapPiece(text: string, segments: readonly MarkSegment[], state: RenderState, key: string): ReactNode {
  let node: ReactNode = text;
  for (let i = segments.length - 1; i >= 0; i--) {
    const s = segments[i];
    if (s.kind === 'annotation') {
      const repeat = s.first === false || state.seen.has(s.id);
      node = (
        <mark
          key={`${key}:${i}`}
          className="authored-inline-mark"
          data-source-annotation-id={s.id}
          data-author={s.author}
          data-active={s.focused ? 'true' : undefined}
          data-focused={s.focused ? 'true' : undefined}
          tabIndex={s.focused ? -1 : undefined}
          aria-hidden={repeat ? 'true' : undefined}
        >
          {node}
        </mark>
      );
    } else {
      node = (
        <mark key={`${key}:${i}`} className={s.focused ? 'find-match-current' : 'find-match'} data-focused={s.focused ? 'true' : 'false'} data-find-match-id={s.id}>
          {node}
        </mark>
      );
    }
  }
  for (const s of segments) if (s.kind === 'annotation') state.seen.add(s.id);
  return <Fragment key={key}>{node}</Fragment>;
}

function renderText(text: string, state: RenderState, key: string): ReactNode {
  const pieces = markPieces(text, state.cursor, state.segments);
  state.cursor += text.length;
  return pieces.map((p, i) => wrapPiece(p.text, p.segments, state, `${key}.${i}`));
}

const producesText = (node: MdNode): boolean =>
  node.type === 'text' ||
  node.type === 'inlineCode' ||
  node.type === 'break' ||
  (node.type === 'code' && Boolean(node.value)) ||
  (node.type === 'image' && Boolean(node.alt)) ||
  (node.children ?? []).some(producesText);

/**
 * Children joined the way the paragraph's plain text joins them: one separator advances the
 * cursor. A child without text (a rule, an image without alt text) is drawn all the same and
 * takes no place in the plain text.
 */
function joined(children: readonly MdNode[], state: RenderState, key: string, keepEmpty: boolean): ReactNode[] {
  const out: ReactNode[] = [];
  let first = true;
  children.forEach((child, i) => {
    if (!keepEmpty && !producesText(child)) {
      if (child.type !== 'html') out.push(renderNode(child, state, `${key}.${i}`));
      return;
    }
    if (!first) state.cursor += 1;
    first = false;
    out.push(renderNode(child, state, `${key}.${i}`));
  });
  return out;
}

function inline(children: readonly MdNode[] | undefined, state: RenderState, key: string): ReactNode[] {
  return (children ?? []).map((child, i) => renderNode(child, state, `${key}.${i}`));
}

function renderNode(node: MdNode, state: RenderState, key: string): ReactNode {
  switch (node.type) {
    case 'root':
      return <Fragment key={key}>{joined(node.children ?? [], state, key, false)}</Fragment>;
    case 'paragraph':
      return <p key={key}>{inline(node.children, state, key)}</p>;
    case 'heading': {
      const Tag = `h${Math.min(6, Math.max(1, node.depth ?? 1))}` as 'h1';
      return <Tag key={key}>{inline(node.children, state, key)}</Tag>;
    }
    case 'text':
      return <Fragment key={key}>{renderText(node.value ?? '', state, key)}</Fragment>;
    case 'emphasis':
      return <em key={key}>{inline(node.children, state, key)}</em>;
    case 'strong':
      return <strong key={key}>{inline(node.children, state, key)}</strong>;
    case 'delete':
      return <del key={key}>{inline(node.children, state, key)}</del>;
    case 'inlineCode':
      return <code key={key}>{renderText(node.value ?? '', state, key)}</code>;
    case 'link': {
      const href = node.url ?? '';
      return (
        <a key={key} href={href} target="_blank" rel="noopener noreferrer" onClick={(event) => openLink(event, href)}>
          {inline(node.children, state, key)}
        </a>
      );
    }
    case 'image': {
      const alt = node.alt ?? '';
      const url = node.url ?? '';
      state.cursor += alt.length;
      if (isRemoteImage(url)) return <RemoteImage key={key} url={url} alt={alt} />;
      return <img key={key} src={url} alt={alt} />;
    }
    case 'break':
      state.cursor += 1;
      return <br key={key} />;
    case 'blockquote':
      return <blockquote key={key}>{joined(node.children ?? [], state, key, false)}</blockquote>;
    case 'list': {
      const items = joined(node.children ?? [], state, key, true);
      return node.ordered ? (
        <ol key={key} start={node.start ?? undefined}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
    case 'listItem':
      return <li key={key}>{joined(node.children ?? [], state, key, false)}</li>;
    case 'code':
      return (
        <pre key={key}>
          <code className={node.lang ? `language-${node.lang}` : undefined}>{renderCode(node, state, key)}</code>
        </pre>
      );
    case 'thematicBreak':
      return <hr key={key} />;
    case 'table':
      return (
        <div key={key} className={classes.tableWrap}>
          <table>
            <tbody>{joined(node.children ?? [], state, key, false)}</tbody>
          </table>
        </div>
      );
    case 'tableRow': {
      const cells: ReactNode[] = [];
      (node.children ?? []).forEach((cell, i) => {
        if (i > 0) state.cursor += 1;
        cells.push(<td key={`${key}.${i}`}>{inline(cell.children, state, `${key}.${i}`)}</td>);
      });
      return <tr key={key}>{cells}</tr>;
    }
    case 'html':
      return null;
    default:
      log.warn('source.markdown.unknown_block_node', { type: node.type });
      return null;
  }
}

/**
 * A code block's text with the marks over it. The paragraph's plain text holds a code block as
 * its Markdown reads (fence line, quote markers and indentation included), so each character
 * of the code is placed at the plain offset of the Markdown character it comes from; runs of
 * consecutive offsets are marked as one text.
 */
function renderCode(node: MdNode, state: RenderState, key: string): ReactNode[] {
  const value = node.value ?? '';
  const from = node.position?.start.offset;
  const to = node.position?.end.offset;
  if (from === undefined || to === undefined) return [renderText(value, state, key)];
  const plain = (state.plain ??= paragraphText(state.markdown, 'offset-mapped'));
  const plainAt = new Map<number, number>();
  plain.sourceIndexes.forEach((index, offset) => plainAt.set(index, offset));
  // The code's characters in the Markdown, in order: after the opening fence line, skipping what
  // the parser dropped (indentation, quote markers).
  const source = state.markdown;
  const fenced = /^[ \t>]*(`{3,}|~{3,})/u.test(source.slice(from, to));
  let at = fenced ? source.indexOf('\n', from) + 1 || to : from;
  const offsets: number[] = [];
  for (const ch of value) {
    while (at < to && source[at] !== ch) at++;
    offsets.push(at < to ? (plainAt.get(at) ?? -1) : -1);
    at++;
  }
  const out: ReactNode[] = [];
  let start = 0;
  for (let i = 1; i <= value.length; i++) {
    const run = offsets[start];
    if (i < value.length && (run < 0 ? offsets[i] < 0 : offsets[i] === run + (i - start))) continue;
    const text = value.slice(start, i);
    if (run < 0) out.push(<Fragment key={`${key}.${start}`}>{text}</Fragment>);
    else {
      state.cursor = run;
      out.push(<Fragment key={`${key}.${start}`}>{renderText(text, state, `${key}.${start}`)}</Fragment>);
    }
    start = i;
  }
  const after = [...plain.sourceIndexes.keys()].find((offset) => plain.sourceIndexes[offset] >= to);
  state.cursor = after ?? plain.text.length;
  return out;
}

const MarkdownBlock = memo(function MarkdownBlock({ markdown, segments }: { markdown: string; segments: readonly MarkSegment[] }) {
  const tree = useMemo(() => parseBody(markdown) as MdNode, [markdown]);
  return <>{renderNode(tree, { markdown, cursor: 0, segments, seen: new Set() }, 'b')}</>;
});

const NO_SEGMENTS: readonly MarkSegment[] = [];

interface RailItem {
  id: string;
  author: string;
  top: number;
  height: number;
  lane: number;
}

/** The vertical extent of a set of rectangles relative to a host. */
function verticalExtent(rects: readonly DOMRect[], hostTop: number): { top: number; height: number } | null {
  const visible = rects.filter((r) => r.height > 0);
  if (visible.length === 0) return null;
  const top = Math.min(...visible.map((r) => r.top));
  const bottom = Math.max(...visible.map((r) => r.bottom));
  return { top: top - hostTop, height: bottom - top };
}

export interface MarkdownReaderProps {
  sourceId: string;
  content: string;
  annotations: readonly Annotation[];
  findMatchesByBlock: ReadonlyMap<number, readonly FindMatch[]>;
  activeAnnotationId: string | null;
  onFocusAnnotation: (id: string | null) => void;
  onOpenAnnotation: (id: string) => void;
  focusedFindMatchKey: string | null;
  readerRef?: MutableRefObject<HTMLElement | null>;
  pendingRange: Range | null;
}

export function MarkdownReader({
  sourceId,
  content,
  annotations,
  findMatchesByBlock,
  activeAnnotationId,
  onFocusAnnotation,
  onOpenAnnotation,
  focusedFindMatchKey,
  readerRef,
  pendingRange,
}: MarkdownReaderProps) {
  const hostRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [rails, setRails] = useState<RailItem[]>([]);
  const [sizeVersion, setSizeVersion] = useState(0);
  const body = useMemo(() => markdownBody(sourceId, content), [sourceId, content]);
  const sourceAnnotations = useMemo(() => {
    const map = new Map<string, Annotation>();
    for (const a of annotations) if (a.target_kind === 'source') map.set(a.id, a);
    return map;
  }, [annotations]);
  const highlightSegments = useMemo(
    () => highlightSegmentsByBlock(body.blocks, body.markers, sourceAnnotations, activeAnnotationId),
    [body, sourceAnnotations, activeAnnotationId],
  );

  const segmentsOf = (blockIndex: number): readonly MarkSegment[] => {
    const marks = highlightSegments.get(blockIndex) ?? NO_SEGMENTS;
    const finds = (findMatchesByBlock.get(blockIndex) ?? []).map(
      (m): MarkSegment => ({ kind: 'find', start: m.startOffset, end: m.endOffset, id: m.matchKey, focused: m.matchKey === focusedFindMatchKey }),
    );
    return finds.length === 0 ? marks : [...marks, ...finds];
  };

  useLayoutEffect(() => {
    const host = hostRef.current;
    const inner = contentRef.current;
    if (!host || !inner) return;
    const observer = new ResizeObserver(() => setSizeVersion((v) => v + 1));
    observer.observe(host);
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const hostTop = host.getBoundingClientRect().top;
    const items: Array<Omit<RailItem, 'lane'>> = [];
    for (const [id, annotation] of sourceAnnotations) {
      if (annotation.anchor.state !== 'attached') continue;
      const marks = host.querySelectorAll(`mark[data-source-annotation-id="${CSS.escape(id)}"]`);
      if (marks.length === 0) continue;
      const extent = verticalExtent(
        [...marks].flatMap((m) => [...m.getClientRects()]),
        hostTop,
      );
      if (extent) items.push({ id, author: annotation.author, ...extent });
    }
    items.sort((a, b) => a.top - b.top || a.height - b.height);
    const lanes = assignLanes(items);
    setRails(items.map((item, i) => ({ ...item, lane: lanes[i] })));
  }, [body, highlightSegments, sourceAnnotations, sizeVersion]);

  const setHost = (element: HTMLDivElement | null) => {
    hostRef.current = element;
    if (readerRef) readerRef.current = element;
  };

  const annotationAt = (event: ReactMouseEvent<HTMLDivElement>): string | null => {
    const target = event.target as Element;
    const direct = target.closest('[data-source-annotation-id], [data-source-rail-id], [data-source-annotation-list-id]');
    if (direct) return direct.getAttribute('data-source-annotation-id') ?? direct.getAttribute('data-source-rail-id') ?? direct.getAttribute('data-source-annotation-list-id');
    const host = hostRef.current;
    if (!host) return null;
    const { clientX: x, clientY: y } = event;
    for (const mark of host.querySelectorAll('mark[data-source-annotation-id]'))
      for (const r of mark.getClientRects())
        if (onMarkRect(r, x, y)) return mark.getAttribute('data-source-annotation-id');
    for (const rail of host.querySelectorAll('[data-source-rail-id]')) {
      const r = rail.getBoundingClientRect();
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return rail.getAttribute('data-source-rail-id');
    }
    return null;
  };

  const onClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!window.getSelection()?.isCollapsed) return;
    const id = annotationAt(event);
    if (!id || id === activeAnnotationId) return onFocusAnnotation(null);
    onFocusAnnotation(id);
    onOpenAnnotation(id);
  };

  return (
    <div ref={setHost} className={classes.host} data-source-reader="true" onClick={onClick}>
      <PendingRangeOverlay range={pendingRange} containerRef={hostRef} />
      <div className={classes.railLayer}>
        {rails.map((rail) => (
          <div
            key={rail.id}
            className={classes.rail}
            data-source-rail-id={rail.id}
            data-author={rail.author}
            data-active={rail.id === activeAnnotationId ? 'true' : undefined}
            style={{ top: rail.top, height: rail.height, ['--rail-lane-offset' as string]: `${railLaneOffset(rail.lane)}px` }}
          />
        ))}
      </div>
      <div ref={contentRef} className={classes.content}>
        {body.blocks.map((markdown, index) => (
          <div key={index} className={classes.block} data-source-block-index={index}>
            <MarkdownBlock markdown={markdown} segments={segmentsOf(index)} />
          </div>
        ))}
      </div>
    </div>
  );
}
