import { Text, type TextProps } from '@mantine/core';
import type { CSSProperties, ReactNode } from 'react';

import classes from './styles/typography.module.css';

/** The font names views use; any other value is taken as a font family as given. */
export type FontName = 'system' | 'body' | 'serif' | 'mono' | (string & {});

const FONT_VARIABLES: Record<string, string> = {
  system: 'var(--font-ui)',
  ui: 'var(--font-ui)',
  body: 'var(--font-body)',
  serif: 'var(--font-serif)',
  mono: 'var(--font-mono)',
};

export function fontFamily(font: FontName): string {
  return FONT_VARIABLES[font] ?? font;
}

export type TypePreset =
  | 'title-1'
  | 'title-2'
  | 'title-3'
  | 'title-4'
  | 'headline'
  | 'body'
  | 'callout'
  | 'subheadline'
  | 'footnote'
  | 'caption-1'
  | 'caption-2';

interface PresetSpec {
  size: string;
  weight: number;
  bold: number;
  tracking: string;
}

// Sizes and line heights come from the theme's type scale; weights and tracking are per preset.
export const TYPE_PRESETS: Record<TypePreset, PresetSpec> = {
  'title-1': { size: 'large-title', weight: 400, bold: 700, tracking: '0.4px' },
  'title-2': { size: 'title', weight: 400, bold: 700, tracking: '0.38px' },
  'title-3': { size: 'title-2', weight: 400, bold: 700, tracking: '-0.26px' },
  'title-4': { size: 'title-3', weight: 400, bold: 600, tracking: '-0.45px' },
  headline: { size: 'headline', weight: 600, bold: 600, tracking: '-0.43px' },
  body: { size: 'body', weight: 400, bold: 600, tracking: '-0.43px' },
  callout: { size: 'callout', weight: 400, bold: 600, tracking: '-0.31px' },
  subheadline: { size: 'subheadline', weight: 400, bold: 600, tracking: '-0.23px' },
  footnote: { size: 'footnote', weight: 400, bold: 600, tracking: '-0.08px' },
  'caption-1': { size: 'caption', weight: 400, bold: 500, tracking: '0' },
  'caption-2': { size: 'caption-2', weight: 400, bold: 600, tracking: '0.06px' },
};

export function presetStyle(preset: TypePreset): CSSProperties {
  const spec = TYPE_PRESETS[preset];
  return {
    ['--preset-size' as string]: `var(--font-size-${spec.size})`,
    ['--preset-line-height' as string]: `var(--line-height-${spec.size})`,
    ['--preset-weight' as string]: String(spec.weight),
    ['--preset-bold-weight' as string]: String(spec.bold),
    ['--preset-tracking' as string]: spec.tracking,
  };
}

export type TextVariant = 'secondary' | 'tertiary' | 'dimmed';

export interface PresetTextProps extends Omit<TextProps, 'variant'> {
  preset: TypePreset;
  bold?: boolean;
  theme?: string;
  variant?: TextVariant;
  children?: ReactNode;
  component?: 'span' | 'div' | 'p' | 'h1' | 'h2' | 'h3' | 'h4' | 'label';
  id?: string;
}

/** Text in one of the type presets. */
export function PresetText({ preset, bold, theme, variant, className, style, component = 'div', ...rest }: PresetTextProps) {
  return (
    <Text
      component={component}
      className={[classes.text, className].filter(Boolean).join(' ')}
      data-bold={bold || undefined}
      data-theme={theme}
      data-variant={variant}
      style={{ ...presetStyle(preset), ...(style as CSSProperties) }}
      {...rest}
    />
  );
}

export function FontText({ font, style, ...rest }: TextProps & { font: FontName; children?: ReactNode }) {
  return <Text style={{ fontFamily: fontFamily(font), ...(style as CSSProperties) }} {...rest} />;
}

type ShortTextProps = Omit<PresetTextProps, 'preset'> & { text?: ReactNode };

export function Subheadline({ text, children, ...rest }: ShortTextProps) {
  return (
    <PresetText preset="subheadline" {...rest}>
      {text ?? children}
    </PresetText>
  );
}

export function Footnote({ text, children, ...rest }: ShortTextProps) {
  return (
    <PresetText preset="footnote" {...rest}>
      {text ?? children}
    </PresetText>
  );
}

/** A caption heading, bold; a variant colours it and picks the second caption size unless an order is given. */
export function Heading({ order, variant, ...rest }: Omit<PresetTextProps, 'preset'> & { order?: 1 | 2 }) {
  const chosen = order ?? (variant ? 2 : 1);
  return <PresetText preset={chosen === 1 ? 'caption-1' : 'caption-2'} bold variant={variant} {...rest} />;
}

export function CodeText({ block, children, className }: { block?: boolean; children?: ReactNode; className?: string }) {
  const names = [classes.code, block ? classes.codeBlock : undefined, className].filter(Boolean).join(' ');
  return block ? <pre className={names}>{children}</pre> : <code className={names}>{children}</code>;
}

export const typographyClasses = classes;
