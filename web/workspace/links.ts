// Internal links between workspace objects: "morva://<kind>/<percent-encoded id>".
import { parseBody } from './anchors';

export const OBJECT_LINK_KINDS = ['document', 'source', 'annotation', 'bit'] as const;
export type ObjectLinkKind = (typeof OBJECT_LINK_KINDS)[number];

export function formatObjectLink(kind: ObjectLinkKind, id: string): string {
  return `morva://${kind}/${encodeURIComponent(id)}`;
}

export function parseObjectLink(text: string): { kind: ObjectLinkKind; id: string } | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'morva:' || url.username || url.password || url.search || url.hash) return null;
  if (trimmed.includes('?') || trimmed.includes('#')) return null;
  const kind = url.host as ObjectLinkKind;
  if (!OBJECT_LINK_KINDS.includes(kind)) return null;
  const match = /^\/([^/]+)$/u.exec(url.pathname);
  if (!match) return null;
  let id: string;
  try {
    id = decodeURIComponent(match[1]);
  } catch {
    return null;
  }
  if (id === '' || id.includes('/')) return null;
  return { kind, id };
}

export interface MarkdownLink {
  url: string;
  text: string;
  start: number;
  end: number;
}

interface LinkNode {
  type: string;
  url?: string;
  value?: string;
  alt?: string;
  children?: LinkNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}

function nodeText(node: LinkNode): string {
  if (node.type === 'text' || node.type === 'inlineCode') return node.value ?? '';
  if (node.type === 'image') return node.alt ?? '';
  return (node.children ?? []).map(nodeText).join('');
}

/** The Markdown links of a body with their URL, text and source offsets. */
export function markdownLinks(body: string): MarkdownLink[] {
  const links: MarkdownLink[] = [];
  const visit = (node: LinkNode): void => {
    if (node.type === 'link' && node.url !== undefined && node.position?.start.offset !== undefined && node.position.end.offset !== undefined)
      links.push({ url: node.url, text: nodeText(node), start: node.position.start.offset, end: node.position.end.offset });
    for (const child of node.children ?? []) visit(child);
  };
  visit(parseBody(body) as LinkNode);
  return links;
}

export function citedSourceIds(body: string): string[] {
  const ids: string[] = [];
  for (const link of markdownLinks(body)) {
    const parsed = parseObjectLink(link.url);
    if (parsed?.kind === 'source' && !ids.includes(parsed.id)) ids.push(parsed.id);
  }
  return ids;
}

export function sourceUrl(record: { metadata?: { url?: unknown } }): string | undefined {
  const url = record.metadata?.url;
  return typeof url === 'string' && url.trim() !== '' ? url : undefined;
}
