import type { CSSProperties } from 'react';

import { ICONS, iconPath, type IconName, type IconWeight } from './registry';

export interface IconProps {
  name: IconName;
  size?: number | string;
  color?: string;
  weight?: IconWeight;
  stroke?: string;
  strokeWidth?: number;
  fill?: string;
  fillOpacity?: number;
  flipX?: boolean;
  className?: string;
  style?: CSSProperties;
}

/** One icon of the set, square, decorative (hidden from assistive technology, never focusable). */
export function Icon({ name, size = 14, color, weight, stroke, strokeWidth, fill, fillOpacity, flipX, className, style }: IconProps) {
  const entry = ICONS[name];
  const d = iconPath(entry, weight);
  const paint = color ?? (entry.kind === 'stroke' ? stroke : fill) ?? 'currentColor';
  const transform = flipX ? 'scaleX(-1)' : undefined;
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
      data-icon={name}
      className={className}
      style={{ display: 'block', flexShrink: 0, transform, ...style }}
    >
      {entry.kind === 'stroke' ? (
        <path
          d={d}
          fill="none"
          stroke={paint}
          strokeWidth={strokeWidth ?? entry.strokeWidth}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ) : (
        <path d={d} fill={paint} fillOpacity={fillOpacity} />
      )}
    </svg>
  );
}
