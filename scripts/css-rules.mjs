// A stylesheet read as the list of its declarations, each with the rules and at-rules around it:
// "@media (x) | .a:hover { color:red }". Enough of CSS for comparing two stylesheets rule by rule
// (the kit's sources against its bundle, one build's CSS against another's): comments are
// dropped, strings and parentheses kept whole, blank space and the minifier's spellings made
// alike. The kit's bundle writes its lengths as `calc(<n>rem * var(--mantine-scale))` where its
// per-component stylesheets write pixels: with the kit's scale at 1 and the root's font size at
// 16px (both left at their defaults here; web/ui/kit-styles.test.ts holds the scale) the two are
// the same length, and both read as pixels.

/** @param {string} value */
function normalValue(value) {
  return value
    .replace(/\s+/g, ' ')
    .replace(/calc\(\s*(-?[\d.]+)rem\s*\*\s*var\(--mantine-scale\)\s*\)/g, (_, n) => `${Number((Number(n) * 16).toFixed(4))}px`)
    .replace(/\s*([,*/])\s*/g, '$1')
    .replace(/\(\s+/g, '(')
    .replace(/\s+\)/g, ')')
    .replace(/(^|[^\w.])(-?)0+(\.\d)/g, '$1$2$3')
    .replace(/(^|[^\w.-])0(px|rem|em)\b/g, '$10')
    .trim();
}

/** @param {string} prelude */
function normalPrelude(prelude) {
  return prelude
    .replace(/\s+/g, ' ')
    .replace(/\s*([,>+~()])\s*/g, '$1')
    .replace(/(^|[^:]):(before|after)\b/g, '$1::$2')
    .replace(/'/g, '"')
    .trim();
}

/**
 * The declarations of a stylesheet in order, with their rule and at-rule context; `@import` and
 * other statements without a block read as themselves.
 * @param {string} css
 * @returns {string[]}
 */
export function cssDeclarations(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  /** @type {string[]} */
  const out = [];
  /** @type {string[]} */
  const context = [];
  let buffer = '';
  let quote = '';
  let parens = 0;
  const flush = () => {
    const item = buffer.trim();
    buffer = '';
    if (!item) return;
    const colon = item.indexOf(':');
    if (item.startsWith('@') || colon < 0 || context.length === 0) {
      out.push([...context, normalPrelude(item)].join(' | '));
      return;
    }
    const prop = item.slice(0, colon).trim();
    let value = item.slice(colon + 1);
    const important = /!\s*important\s*$/i.test(value);
    if (important) value = value.replace(/!\s*important\s*$/i, '');
    out.push(`${context.join(' | ')} { ${prop}:${normalValue(value)}${important ? '!important' : ''} }`);
  };
  for (const ch of text) {
    if (quote) {
      buffer += ch;
      if (ch === quote) quote = '';
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      buffer += ch;
    } else if (ch === '(') {
      parens += 1;
      buffer += ch;
    } else if (ch === ')') {
      parens -= 1;
      buffer += ch;
    } else if (parens > 0) {
      buffer += ch;
    } else if (ch === '{') {
      context.push(normalPrelude(buffer));
      buffer = '';
    } else if (ch === ';') {
      flush();
    } else if (ch === '}') {
      flush();
      context.pop();
    } else {
      buffer += ch;
    }
  }
  flush();
  return out;
}
