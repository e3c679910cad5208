import {
  ActionIcon,
  AppShell,
  Button,
  Card,
  Checkbox,
  Code,
  ColorSwatch,
  createTheme,
  HoverCard,
  Kbd,
  List,
  Loader,
  Menu,
  Modal,
  MultiSelect,
  NavLink,
  Notification,
  Popover,
  Radio,
  SegmentedControl,
  Select,
  Slider,
  Textarea,
  TextInput,
  Tooltip,
  Tree,
  type ExtendComponent,
  type FactoryPayload,
  type MantineColorsTuple,
  type MantineThemeComponent,
} from '@mantine/core';
import type { DateInputFactory, DatePickerInputFactory } from '@mantine/dates';
import { Notifications } from '@mantine/notifications';
import { forwardRef, type HTMLAttributes } from 'react';

import { LABEL_COLOR_PALETTE } from '../core';
import { PixelSquareLoader } from './loaders';
import appLayoutClasses from './styles/app-layout.module.css';
import mantineClasses from './styles/mantine.module.css';
import modalClasses from './styles/modal.module.css';
import treeClasses from './styles/tree.module.css';

/** Motion timings shared by scripts that must wait for a CSS transition (milliseconds). */
export const motionDurations = { fast: 120, standard: 180, slow: 240, stream: 16 } as const;
export const EMPHASIZED_EASING = 'cubic-bezier(0.32, 0.72, 0, 1)';

export const MODAL_Z_INDEX = 1000;
export const POPOVER_Z_INDEX = 1100;

/** Folder and label colours, light and dark. */
export const labelColorPalette = LABEL_COLOR_PALETTE;

const mix = (percent: number) => `color-mix(in srgb, var(--accent), transparent ${percent}%)`;

const accent: MantineColorsTuple = [
  'var(--accent)',
  'var(--accent-bg-subtle)',
  mix(78),
  mix(64),
  mix(48),
  mix(32),
  'var(--accent)',
  'color-mix(in srgb, var(--accent), var(--text-primary) 8%)',
  'color-mix(in srgb, var(--accent), var(--text-primary) 14%)',
  'var(--accent)',
];

interface ButtonVariables {
  bg: string;
  hover: string;
  color: string;
  hoverColor: string;
  border: string;
}

const BUTTON_VARIANTS: Record<string, ButtonVariables> = {
  filled: {
    bg: 'var(--accent)',
    hover: 'var(--accent-hover)',
    color: 'var(--accent-contrast)',
    hoverColor: 'var(--accent-contrast)',
    border: '0.5px solid transparent',
  },
  light: {
    bg: 'var(--accent-bg-subtle)',
    hover: 'var(--surface-selection-strong)',
    color: 'var(--accent)',
    hoverColor: 'var(--accent)',
    border: 'transparent',
  },
  glass: {
    bg: 'var(--glass-surface-bg)',
    hover: 'var(--glass-control-hover-bg)',
    color: 'var(--text-primary)',
    hoverColor: 'var(--text-primary)',
    border: '0.5px solid var(--glass-surface-border)',
  },
  subtle: {
    bg: 'transparent',
    hover: 'var(--tavlin-button-hover)',
    color: 'var(--tavlin-button-text)',
    hoverColor: 'var(--tavlin-button-text-hover)',
    border: 'transparent',
  },
  default: {
    bg: 'var(--tavlin-button-surface)',
    hover: 'var(--tavlin-button-hover)',
    color: 'var(--tavlin-button-text)',
    hoverColor: 'var(--tavlin-button-text-hover)',
    border: '0.5px solid var(--tavlin-button-border)',
  },
};
BUTTON_VARIANTS.transparent = BUTTON_VARIANTS.subtle;

/** The button variables of a variant; a button given its own colour keeps Mantine's. */
export function buttonVariables(variant: string | undefined, color: string | undefined): Record<string, string> {
  if (color) return {};
  const spec = BUTTON_VARIANTS[variant ?? 'default'];
  if (!spec) return {};
  return {
    '--button-bg': spec.bg,
    '--button-hover': spec.hover,
    '--button-color': spec.color,
    '--button-hover-color': spec.hoverColor,
    '--button-bd': spec.border,
  };
}

// Mantine hands its loaders a ref and HTML attributes; the pixel grid needs neither.
const PixelLoader = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function PixelLoader(_props, _ref) {
  return <PixelSquareLoader />;
});

const overlayFade = { transition: 'fade' as const, duration: motionDurations.standard };

// What the date inputs' `extend` does (it returns its argument), written out so the theme does not
// load the date package: the date inputs load with the views that show them.
function extendDateInput<Payload extends FactoryPayload>(input: ExtendComponent<Payload>): MantineThemeComponent {
  return input as MantineThemeComponent;
}

export const appTheme = createTheme({
  defaultRadius: 'sm',
  primaryColor: 'accent',
  colors: { accent },
  respectReducedMotion: true,
  fontFamily: 'var(--font-ui)',
  fontFamilyMonospace: 'var(--font-mono)',
  headings: { fontFamily: 'var(--font-ui)' },
  other: { fontWeights: { regular: 400, medium: 500, bold: 700 } },
  components: {
    Button: Button.extend({
      defaultProps: { variant: 'default' },
      vars: (_theme, props) => ({ root: buttonVariables(props.variant, props.color) }),
    }),
    ActionIcon: ActionIcon.extend({ defaultProps: { variant: 'default' } }),
    Card: Card.extend({ classNames: { root: mantineClasses.card } }),
    NavLink: NavLink.extend({ classNames: { root: mantineClasses.navLink } }),
    AppShell: AppShell.extend({ classNames: appLayoutClasses }),
    Tree: Tree.extend({ classNames: { root: treeClasses.root, node: treeClasses.node, label: treeClasses.label } }),
    Code: Code.extend({ classNames: { root: mantineClasses.code } }),
    List: List.extend({ classNames: { root: mantineClasses.list } }),
    Kbd: Kbd.extend({ classNames: { root: mantineClasses.kbd } }),
    TextInput: TextInput.extend({ classNames: { input: mantineClasses.input } }),
    Textarea: Textarea.extend({ classNames: { input: mantineClasses.input } }),
    Select: Select.extend({
      classNames: { input: mantineClasses.input, dropdown: mantineClasses.dropdown },
      defaultProps: { comboboxProps: { zIndex: POPOVER_Z_INDEX } },
    }),
    MultiSelect: MultiSelect.extend({
      classNames: { input: mantineClasses.input, dropdown: mantineClasses.dropdown },
      defaultProps: { comboboxProps: { zIndex: POPOVER_Z_INDEX } },
    }),
    Radio: Radio.extend({ classNames: { radio: mantineClasses.control } }),
    Checkbox: Checkbox.extend({ classNames: { input: mantineClasses.control } }),
    SegmentedControl: SegmentedControl.extend({ classNames: { root: mantineClasses.input } }),
    DateInput: extendDateInput<DateInputFactory>({
      classNames: { input: mantineClasses.input },
      defaultProps: { popoverProps: { zIndex: POPOVER_Z_INDEX, position: 'bottom-start', offset: 4 } },
    }),
    DatePickerInput: extendDateInput<DatePickerInputFactory>({
      classNames: { input: mantineClasses.input },
      defaultProps: { popoverProps: { zIndex: POPOVER_Z_INDEX, position: 'bottom-start', offset: 4 } },
    }),
    Loader: Loader.extend({ defaultProps: { loaders: { ...Loader.defaultLoaders, pixelSquare: PixelLoader } } }),
    Modal: Modal.extend({
      defaultProps: {
        centered: true,
        size: 'sm',
        zIndex: MODAL_Z_INDEX,
        overlayProps: { backgroundOpacity: 0.32, blur: 2 },
        transitionProps: { transition: 'fade', duration: motionDurations.slow },
        closeButtonProps: { 'aria-label': 'Close dialog' },
      },
      classNames: {
        body: modalClasses.body,
        close: modalClasses.close,
        content: modalClasses.content,
        header: modalClasses.header,
        title: modalClasses.title,
      },
    }),
    Notification: Notification.extend({
      defaultProps: { withBorder: false, closeButtonProps: { 'aria-label': 'Hide notification' } },
    }),
    Notifications: Notifications.extend({ defaultProps: { transitionDuration: motionDurations.standard } }),
    Popover: Popover.extend({ defaultProps: { zIndex: POPOVER_Z_INDEX, transitionProps: overlayFade } }),
    Menu: Menu.extend({ defaultProps: { zIndex: POPOVER_Z_INDEX, transitionProps: overlayFade } }),
    HoverCard: HoverCard.extend({ defaultProps: { zIndex: POPOVER_Z_INDEX, transitionProps: overlayFade, withArrow: false } }),
    Tooltip: Tooltip.extend({ defaultProps: { zIndex: POPOVER_Z_INDEX, transitionProps: overlayFade, radius: 'md' } }),
    ColorSwatch: ColorSwatch.extend({ defaultProps: { size: 24 } }),
    Slider: Slider.extend({ defaultProps: { color: 'accent', radius: 'xl', size: 4, thumbSize: 14 } }),
  },
});
