/** The declarations of a stylesheet in order, with their rule and at-rule context (css-rules.mjs). */
export function cssDeclarations(css: string): string[];
