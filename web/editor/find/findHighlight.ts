// Paints find matches inside the block editor. The plugin key is shared through a global so
// every bundle that needs it meets the same key.
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

import { lowerCaseKeepingOffsets } from '../../workspace';

export interface FindMatch {
  from: number;
  to: number;
}
export interface FindHighlightData {
  matches: FindMatch[];
  currentIndex: number;
}

const KEY_PROPERTY = '__tavlinFindHighlightKey';

export const findHighlightKey: PluginKey<DecorationSet> = (() => {
  const holder = globalThis as unknown as Record<string, PluginKey<DecorationSet> | undefined>;
  holder[KEY_PROPERTY] ??= new PluginKey<DecorationSet>('findHighlight');
  return holder[KEY_PROPERTY] as PluginKey<DecorationSet>;
})();

function build(doc: PmNode, data: FindHighlightData | null | undefined): DecorationSet {
  if (!data) return DecorationSet.empty;
  const size = doc.content.size;
  const decorations: Decoration[] = [];
  data.matches.forEach((match, index) => {
    if (match.to <= match.from || match.from < 0 || match.to > size) return;
    decorations.push(Decoration.inline(match.from, match.to, { class: index === data.currentIndex ? 'find-match-current' : 'find-match' }));
  });
  return DecorationSet.create(doc, decorations);
}

export function createFindHighlightPlugin(getter: () => FindHighlightData | null) {
  return new Plugin<DecorationSet>({
    key: findHighlightKey,
    state: {
      init: (_config, state) => build(state.doc, getter()),
      apply(tr, set) {
        const meta = tr.getMeta(findHighlightKey) as FindHighlightData | undefined;
        if (meta) return build(tr.doc, meta);
        return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
      },
    },
    props: {
      decorations: (state) => findHighlightKey.getState(state),
    },
  });
}

/** Case-insensitive matches, each inside one text node (a match never spans two). */
export function findMatches(doc: PmNode, query: string): FindMatch[] {
  const needle = lowerCaseKeepingOffsets(query);
  if (needle === '') return [];
  const matches: FindMatch[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = lowerCaseKeepingOffsets(node.text as string);
    let at = text.indexOf(needle);
    while (at >= 0) {
      matches.push({ from: pos + at, to: pos + at + needle.length });
      at = text.indexOf(needle, at + needle.length);
    }
    return false;
  });
  return matches;
}
