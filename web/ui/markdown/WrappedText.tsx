import { Children, memo, useMemo, type ComponentPropsWithoutRef, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';

import { CopyIconButton } from '../buttons';
import type { FontName } from '../typography';
import { splitMarkdownChunks } from './chunks';
import classes from './markdown.module.css';
import { isRemoteUrl } from './remote';
import { RemoteImage } from './RemoteImage';

/** Offers a piece of text to the caller; a returned node replaces it. */
export type RenderText = (text: string, key: string) => ReactNode | null | undefined;

export interface WrappedTextProps {
  text: string;
  font?: FontName | 'ui';
  textInset?: boolean;
  renderText?: RenderText;
  className?: string;
}

const REMARK_PLUGINS = [remarkGfm];
const LANGUAGE_CLASS = /(?:^|\s)language-(\S+)/;

function offerText(children: ReactNode, renderText: RenderText | undefined): ReactNode {
  if (!renderText) return children;
  return Children.map(children, (child, index) => {
    if (typeof child !== 'string') return child;
    const replaced = renderText(child, `text-${index}`);
    return replaced === null || replaced === undefined ? child : replaced;
  });
}

function textOf(children: ReactNode): string {
  return Children.toArray(children)
    .map((child) => (typeof child === 'string' || typeof child === 'number' ? String(child) : ''))
    .join('');
}

function CodeBlock({ language, code }: { language: string | undefined; code: string }) {
  return (
    <div className={classes.codeBlock}>
      <div className={classes.codeHeader}>
        <span>{language ?? 'text'}</span>
        <CopyIconButton
          value={code}
          label="Copy code"
          size={22}
          iconSize={11}
          variant="transparent"
          hoverCardProps={{ position: 'top' }}
        />
      </div>
      <pre className={classes.code}>
        <code>{code}</code>
      </pre>
    </div>
  );
}

type HeadingProps = ComponentPropsWithoutRef<'h1'> & { node?: unknown };

function buildComponents(renderText: RenderText | undefined): Components {
  const heading =
    (order: 1 | 2 | 3 | 4) =>
    ({ children, node: _node, ...rest }: HeadingProps) => {
      const Tag = `h${order}` as const;
      return (
        <Tag {...rest} className={classes.heading} data-order={order}>
          {offerText(children, renderText)}
        </Tag>
      );
    };
  return {
    h1: heading(1),
    h2: heading(2),
    h3: heading(3),
    h4: heading(4),
    p: ({ children }) => <p className={classes.paragraph}>{offerText(children, renderText)}</p>,
    ul: ({ children }) => <ul className={classes.list}>{children}</ul>,
    ol: ({ children, start }) => (
      <ol className={classes.list} start={start}>
        {children}
      </ol>
    ),
    li: ({ children }) => <li className={classes.listItem}>{offerText(children, renderText)}</li>,
    blockquote: ({ children }) => <blockquote className={classes.quote}>{children}</blockquote>,
    table: ({ children }) => (
      <div className={classes.tableWrap}>
        <table className={classes.table}>{children}</table>
      </div>
    ),
    th: ({ children, style }) => (
      <th className={classes.cell} style={style}>
        {offerText(children, renderText)}
      </th>
    ),
    td: ({ children, style }) => (
      <td className={classes.cell} style={style}>
        {offerText(children, renderText)}
      </td>
    ),
    a: ({ children, href, title }) => (
      <a className={classes.link} href={href} title={title} target="_blank" rel="noreferrer">
        {children}
      </a>
    ),
    // An answer can carry any address a source or a page put in front of the model: a remote
    // image waits for the writer's click.
    img: ({ src, alt }) => {
      const url = typeof src === 'string' ? src : '';
      if (isRemoteUrl(url)) return <RemoteImage url={url} alt={alt ?? ''} />;
      return <img className={classes.image} src={url} alt={alt ?? ''} />;
    },
    strong: ({ children }) => <strong style={{ fontWeight: 600 }}>{offerText(children, renderText)}</strong>,
    em: ({ children }) => <em style={{ fontStyle: 'italic' }}>{offerText(children, renderText)}</em>,
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children }) => {
      const text = textOf(children);
      const language = className?.match(LANGUAGE_CLASS)?.[1];
      if (!language && !text.includes('\n')) {
        const replaced = renderText?.(text, 'inline-code');
        if (replaced !== null && replaced !== undefined) return <>{replaced}</>;
        return <code className={classes.inlineCode}>{text}</code>;
      }
      return <CodeBlock language={language} code={text.endsWith('\n') ? text.slice(0, -1) : text} />;
    },
  };
}

const SHARED_COMPONENTS = /* @__PURE__ */ buildComponents(undefined);

const MarkdownChunk = /* @__PURE__ */ memo(function MarkdownChunk({ text, components }: { text: string; components: Components }) {
  return (
    <div data-markdown-chunk>
      <Markdown remarkPlugins={REMARK_PLUGINS} components={components} skipHtml>
        {text}
      </Markdown>
    </div>
  );
});

/** Markdown text, rendered chunk by chunk so that streaming only re-renders the last chunk. */
export function WrappedText({ text, font = 'ui', textInset = false, renderText, className }: WrappedTextProps) {
  const chunks = useMemo(() => splitMarkdownChunks(text), [text]);
  const components = useMemo(() => (renderText ? buildComponents(renderText) : SHARED_COMPONENTS), [renderText]);
  return (
    <div
      className={[classes.root, className].filter(Boolean).join(' ')}
      data-font={font}
      data-text-inset={textInset ? 'true' : undefined}
    >
      {chunks.map((chunk, index) => (
        <MarkdownChunk key={index} text={chunk} components={components} />
      ))}
    </div>
  );
}
