// The comment mark: a comment's exact range inside the editor. It is not a style: the block
// editor ignores it, so it never reaches the Markdown export (markers carry it instead).
import { Mark, mergeAttributes } from '@tiptap/core';

export const COMMENT_MARK = 'comment';
// The block editor's group of non-formatting marks, the only marks code blocks accept.
const ANNOTATION_MARK_GROUP = 'annotation';

export const CommentMark = /* @__PURE__ */ Mark.create({
  name: COMMENT_MARK,
  excludes: '',
  inclusive: false,
  spanning: true,
  keepOnSplit: true,
  group: ANNOTATION_MARK_GROUP,
  addAttributes() {
    return {
      commentId: {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute('data-comment-id'),
        renderHTML: (attributes: { commentId?: string | null }) => (attributes.commentId ? { 'data-comment-id': attributes.commentId } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span.comment-mark' }, { tag: 'span[data-comment-id]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes(HTMLAttributes, { class: 'comment-mark' }), 0];
  },
  extendMarkSchema(extension) {
    return extension.name === COMMENT_MARK ? { blocknoteIgnore: true } : {};
  },
});
