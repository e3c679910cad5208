// The composer as the prompt bar holds it. The rich-text editor behind it (and the editor
// library it brings) is loaded when the writer first reaches for the field: until then an empty
// field of the same look stands in, so a window that only shows the chat panel does not build an
// editor at start. A field that takes the focus at once, or starts with text, loads it at once.
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ComponentType, type RefAttributes } from 'react';

import { createLogger, errorMessage } from '../../core';
import classes from './chat.module.css';
import type { ComposerEditorHandle, ComposerEditorProps } from './ComposerEditor';
import { EMPTY_COMPOSER_VALUE } from './mentions';

const log = createLogger('chat-composer');

type Editor = ComponentType<ComposerEditorProps & RefAttributes<ComposerEditorHandle>>;

let loadedEditor: Editor | null = null;
let loadingEditor: Promise<Editor> | null = null;

/** Starts loading the editor's code (once); resolves with the editor when it is there. */
export function loadComposerEditor(): Promise<Editor> {
  loadingEditor ??= import('./ComposerEditor').then(
    (module) => (loadedEditor = module.ComposerEditor),
    (error: unknown) => {
      // The next reach for the field tries again.
      loadingEditor = null;
      throw error;
    },
  );
  return loadingEditor;
}

type PendingCall = (handle: ComposerEditorHandle) => void;

export const ComposerField = forwardRef<ComposerEditorHandle, ComposerEditorProps>(function ComposerField(props, ref) {
  const eager = Boolean(props.autoFocus) || (props.initialBody ?? '') !== '';
  const [Loaded, setLoaded] = useState<Editor | null>(() => loadedEditor);
  const editor = useRef<ComposerEditorHandle | null>(null);
  const standIn = useRef<HTMLDivElement | null>(null);
  // Calls made through the handle before the editor exists, replayed on it in order.
  const pending = useRef<PendingCall[]>([]);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const requested = useRef(Loaded !== null);
  const load = () => {
    if (requested.current) return;
    requested.current = true;
    loadComposerEditor().then(
      (loaded) => {
        if (!mounted.current) return;
        // What the writer typed into the stand-in while the code loaded goes into the editor,
        // and the focus with it.
        const typed = standIn.current?.innerText.replace(/\n$/u, '') ?? '';
        const focused = standIn.current !== null && standIn.current.contains(document.activeElement);
        if (typed !== '') pending.current.unshift((handle) => handle.setBody(typed));
        if (focused) pending.current.push((handle) => handle.focus());
        setLoaded(() => loaded);
      },
      (error: unknown) => {
        requested.current = false;
        log.error('the composer did not load', { error: errorMessage(error) });
      },
    );
  };

  useEffect(() => {
    if (eager) load();
  }, [eager]); // eslint-disable-line react-hooks/exhaustive-deps

  // Before the browser takes its next input: the stand-in has gone, the editor must have what
  // was queued for it (the focus first of all) when the next key arrives.
  useLayoutEffect(() => {
    const handle = editor.current;
    if (!Loaded || !handle) return;
    const calls = pending.current.splice(0);
    for (const call of calls) call(handle);
  }, [Loaded]);

  const later = (call: PendingCall) => {
    if (editor.current) {
      call(editor.current);
      return;
    }
    pending.current.push(call);
    load();
  };

  useImperativeHandle(
    ref,
    (): ComposerEditorHandle => ({
      focus: () => later((handle) => handle.focus()),
      getValue: () => editor.current?.getValue() ?? EMPTY_COMPOSER_VALUE,
      clear: () => {
        if (editor.current) editor.current.clear();
        else pending.current = [];
      },
      setBody: (body, mentions, chips) => later((handle) => handle.setBody(body, mentions, chips)),
      insertSourceMention: (source) => later((handle) => handle.insertSourceMention(source)),
      insertSkillMention: (skill) => later((handle) => handle.insertSkillMention(skill)),
    }),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );

  if (Loaded) return <Loaded {...props} ref={editor} />;
  const { ariaLabel, placeholder, minHeight, maxHeight, className } = props;
  // The markup the editor renders for an empty field, so that the stand-in looks the same.
  return (
    <div className={[classes.composer, className].filter(Boolean).join(' ')} style={{ minHeight, maxHeight, overflowY: maxHeight ? 'auto' : undefined }}>
      <div>
        <div
          ref={standIn}
          className={`tiptap ProseMirror ${classes.composerInput}`}
          contentEditable
          suppressContentEditableWarning
          translate="no"
          tabIndex={0}
          role="textbox"
          aria-multiline="true"
          aria-label={ariaLabel ?? ''}
          data-composer-stand-in="true"
          onPointerDown={load}
          onFocus={load}
        >
          <p className="is-empty is-editor-empty" data-placeholder={placeholder ?? ''}>
            <br className="ProseMirror-trailingBreak" />
          </p>
        </div>
      </div>
    </div>
  );
});
