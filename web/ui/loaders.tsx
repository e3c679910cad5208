import type { CSSProperties, ReactNode } from 'react';

import classes from './styles/loaders.module.css';

const CELLS = 25;
// A fixed phase per cell, so the grid shimmers rather than blinking in step.
const PHASES = Array.from({ length: CELLS }, (_, index) => ((index * 7) % CELLS) / CELLS);
const PULSE_SECONDS = 1.8;

export interface PixelSquareLoaderProps {
  label?: string;
  role?: string;
  size?: number;
  color?: string;
  className?: string;
}

export function PixelSquareLoader({ label, role, size, color, className }: PixelSquareLoaderProps) {
  const announced = Boolean(label) || Boolean(role);
  const style: CSSProperties = {};
  if (size !== undefined) (style as Record<string, string>)['--loader-size'] = `${size}px`;
  if (color !== undefined) style.color = color;
  return (
    <div
      className={[classes.grid, className].filter(Boolean).join(' ')}
      role={announced ? (role ?? 'status') : undefined}
      aria-label={label}
      aria-hidden={announced ? undefined : true}
      style={style}
    >
      {PHASES.map((phase, index) => (
        <span key={index} className={classes.cell} style={{ ['--cell-phase' as string]: `${-phase * PULSE_SECONDS}s` }} />
      ))}
    </div>
  );
}

export interface CenteredPixelLoaderProps {
  label?: string;
  /** Shown below the loader; the label when absent, nothing when null. */
  text?: ReactNode | null;
  h?: number | string;
}

export function CenteredPixelLoader({ label, text, h }: CenteredPixelLoaderProps) {
  const caption = text === undefined ? label : text;
  return (
    <div className={classes.centered} style={{ height: h }}>
      <PixelSquareLoader label={label} />
      {caption !== null && caption !== undefined && <div>{caption}</div>}
    </div>
  );
}
