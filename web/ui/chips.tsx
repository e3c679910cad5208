import { forwardRef, type ComponentPropsWithoutRef, type CSSProperties, type MouseEvent, type ReactNode } from 'react';

import { HoverLabel } from './buttons';
import { Icon } from './icons/Icon';
import classes from './styles/chips.module.css';

export type ChipShape = 'inline' | 'pill';
export type ChipDensity = 'regular' | 'compact' | 'comfortable';
export type NamedChipTone = 'neutral' | 'accent' | 'ai' | 'skill';

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** The tone attribute for a tone value: a hex colour becomes "custom" with the colour as `--chip-tone`. */
export function chipTone(tone: string | undefined): { tone: string; style?: CSSProperties } {
  if (tone === undefined || tone === '') return { tone: 'neutral' };
  if (HEX_COLOUR.test(tone)) return { tone: 'custom', style: { ['--chip-tone' as string]: tone } };
  return { tone };
}

export interface ChipLookProps {
  label: ReactNode;
  sigil?: ReactNode;
  labelMaxWidth?: number | string;
  shape?: ChipShape;
  tone?: NamedChipTone | (string & {});
  density?: ChipDensity;
  unresolved?: boolean;
  hoverCard?: ReactNode;
  className?: string;
  style?: CSSProperties;
}

function chipAttributes({ shape = 'inline', tone, density = 'regular', unresolved, className, style }: ChipLookProps) {
  const resolved = chipTone(tone);
  return {
    className: [classes.chip, className].filter(Boolean).join(' '),
    'data-shape': shape,
    'data-tone': resolved.tone,
    'data-density': density,
    'data-unresolved': unresolved ? 'true' : undefined,
    style: { ...resolved.style, ...style },
  };
}

function ChipContent({ sigil, label, labelMaxWidth }: Pick<ChipLookProps, 'sigil' | 'label' | 'labelMaxWidth'>) {
  return (
    <>
      {sigil !== undefined && sigil !== null && <span className={classes.sigil}>{sigil}</span>}
      <span className={classes.label} style={labelMaxWidth !== undefined ? { maxWidth: labelMaxWidth } : undefined}>
        {label}
      </span>
    </>
  );
}

export const LabelChip = forwardRef<HTMLSpanElement, ChipLookProps>(function LabelChip(props, ref) {
  const chip = (
    <span ref={ref} {...chipAttributes(props)}>
      <ChipContent {...props} />
    </span>
  );
  return <HoverLabel label={props.hoverCard}>{chip}</HoverLabel>;
});

export type ChipButtonProps = ChipLookProps & Omit<ComponentPropsWithoutRef<'button'>, 'children' | 'style' | 'className'>;

/** A chip that is a button; its clicks stay with it and do not reach the row around it. */
export const ChipButton = forwardRef<HTMLButtonElement, ChipButtonProps>(function ChipButton(
  { label, sigil, labelMaxWidth, shape, tone, density, unresolved, hoverCard, className, style, onClick, ...rest },
  ref,
) {
  const look = { label, sigil, labelMaxWidth, shape, tone, density, unresolved, className, style };
  const chip = (
    <button
      ref={ref}
      type="button"
      {...chipAttributes(look)}
      {...rest}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        event.stopPropagation();
        onClick?.(event);
      }}
    >
      <ChipContent {...look} />
    </button>
  );
  return <HoverLabel label={hoverCard}>{chip}</HoverLabel>;
});

export interface ToggleChipProps extends Omit<ChipButtonProps, 'onToggle'> {
  pressed: boolean;
  onToggle: (pressed: boolean) => void;
  pressedLabel?: string;
  unpressedLabel?: string;
}

export function ToggleChip({ pressed, onToggle, pressedLabel, unpressedLabel, ...rest }: ToggleChipProps) {
  const name = pressed ? pressedLabel : unpressedLabel;
  return (
    <ChipButton
      aria-pressed={pressed}
      aria-label={name}
      data-pressed={pressed ? 'true' : 'false'}
      onClick={() => onToggle(!pressed)}
      {...rest}
    />
  );
}

export interface RemovableChipProps<Id> extends ChipLookProps {
  onRemove: (id: Id) => void;
  removeId: Id;
  removeLabel?: string;
}

export function RemovableChip<Id>({ onRemove, removeId, removeLabel = 'Remove', shape = 'pill', ...rest }: RemovableChipProps<Id>) {
  return (
    <span role="group" className={classes.removable}>
      <LabelChip shape={shape} {...rest} />
      <button
        type="button"
        className={classes.removeButton}
        aria-label={removeLabel}
        onClick={(event) => {
          event.stopPropagation();
          onRemove(removeId);
        }}
      >
        <Icon name="xmark" size={9} />
      </button>
    </span>
  );
}
