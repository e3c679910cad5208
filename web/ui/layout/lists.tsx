import { Menu, UnstyledButton } from '@mantine/core';
import { useId, useState, type Key, type ReactNode } from 'react';

import { HeaderActionIcon } from '../buttons';
import { viewChromeClasses } from '../classMaps';
import { HeaderBar } from '../headers';
import { Icon } from '../icons/Icon';
import { type IconName } from '../icons/registry';
import { ChoiceDropdown } from '../menus';
import classes from './panels.module.css';

export interface ListFilterOption<T> {
  value: string;
  label: string;
  apply: (items: T[]) => T[];
}

/** The chosen filter of a list; a value matching no option falls back to the first option. */
export function useListFilter<T>(items: T[], options: ListFilterOption<T>[], initialValue?: string) {
  const [value, setValue] = useState<string | undefined>(initialValue);
  const activeOption = options.find((option) => option.value === value) ?? options[0];
  return {
    value,
    setValue,
    activeOption,
    items: activeOption ? activeOption.apply(items) : items,
  };
}

export interface RowRenderState {
  selected: boolean;
  onSelect?: (key: string) => void;
}

export interface SelectableListProps<T> {
  items: T[];
  keyOf: (item: T) => string;
  renderRow: (item: T, state: RowRenderState) => ReactNode;
  selectedId?: string | null;
  onSelect?: (key: string) => void;
  emptyState?: ReactNode;
  loading?: boolean;
  loadingState?: ReactNode;
  error?: string | null;
  errorState?: (error: string) => ReactNode;
  maxRowWidth?: string | number;
  rowGap?: number;
}

function ListState({ children }: { children: ReactNode }) {
  return <div className={classes.listState}>{children}</div>;
}

export function SelectableList<T>({
  items,
  keyOf,
  renderRow,
  selectedId,
  onSelect,
  emptyState,
  loading,
  loadingState,
  error,
  errorState,
  maxRowWidth = 'var(--main-view-content-max-width)',
  rowGap = 4,
}: SelectableListProps<T>) {
  if (error && errorState) return <ListState>{errorState(error)}</ListState>;
  if (loading && items.length === 0 && loadingState !== undefined) return <ListState>{loadingState}</ListState>;
  if (items.length === 0) return emptyState !== undefined ? <ListState>{emptyState}</ListState> : null;
  return (
    <div className={classes.listRows} style={{ gap: rowGap, maxWidth: maxRowWidth === 'none' ? undefined : maxRowWidth }}>
      {items.map((item) => {
        const key: Key = keyOf(item);
        return <div key={key}>{renderRow(item, { selected: key === selectedId, onSelect })}</div>;
      })}
    </div>
  );
}

export interface ListViewFrameProps<T> extends SelectableListProps<T> {
  title: string;
  leftPanelOpened: boolean;
  onToggleLeftPanel?: () => void;
  leading?: ReactNode;
  trailing?: ReactNode;
  filterChip?: ReactNode;
}

export function ListViewFrame<T>({ title, leftPanelOpened, onToggleLeftPanel, leading, trailing, filterChip, ...list }: ListViewFrameProps<T>) {
  const headingId = useId();
  return (
    <section className={classes.listFrame} role="region" aria-labelledby={headingId}>
      <HeaderBar
        area="main"
        overlay
        rightInset
        windowInset={leftPanelOpened ? undefined : 'collapsed-sidebar'}
        leading={
          <>
            {!leftPanelOpened && onToggleLeftPanel && <HeaderActionIcon icon="sidebar" label="Show sidebar" onClick={onToggleLeftPanel} />}
            {leading}
            {filterChip}
          </>
        }
        trailing={trailing}
      >
        <span id={headingId} className={classes.listTitle} aria-hidden="true">
          {title}
        </span>
      </HeaderBar>
      <div className={[classes.listScroll, viewChromeClasses.listBody].join(' ')} data-scroll-fade="top-header" data-under-header>
        <SelectableList {...list} />
      </div>
    </section>
  );
}

export interface ListFilterMenuProps {
  options: { value: string; label: string }[];
  activeValue: string | undefined;
  activeLabel: string;
  onChange: (value: string) => void;
  ariaLabel: string;
}

export function ListFilterMenu({ options, activeValue, activeLabel, onChange, ariaLabel }: ListFilterMenuProps) {
  const [opened, setOpened] = useState(false);
  return (
    <Menu opened={opened} onChange={setOpened} offset={6} position="bottom-start" withinPortal>
      <Menu.Target>
        <ChoiceDropdown label={activeLabel} opened={opened} aria-label={ariaLabel} />
      </Menu.Target>
      <Menu.Dropdown className={viewChromeClasses.filterMenu} style={{ width: 'max-content' }}>
        {options.map((option) => (
          <Menu.Item
            key={option.value}
            data-active={option.value === activeValue ? 'true' : undefined}
            aria-current={option.value === activeValue ? 'true' : undefined}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

export interface FilteredListViewProps<T> extends ListViewFrameProps<T> {
  filterOptions: ListFilterOption<T>[];
  initialFilter?: string;
}

export function FilteredListView<T>({ filterOptions, initialFilter, items, ...rest }: FilteredListViewProps<T>) {
  const filter = useListFilter(items, filterOptions, initialFilter ?? filterOptions[0]?.value);
  const active = filter.activeOption;
  return (
    <ListViewFrame
      {...rest}
      items={filter.items}
      filterChip={
        active && (
          <ListFilterMenu
            options={filterOptions}
            activeValue={active.value}
            activeLabel={active.label}
            onChange={filter.setValue}
            ariaLabel={`Filter ${rest.title.toLowerCase()}`}
          />
        )
      }
    />
  );
}

export type ListFilterProps<T> = ListViewFrameProps<T> & { filterOptions?: ListFilterOption<T>[]; initialFilter?: string };

/** A list screen, with a filter menu when filter options are given. */
export function ListFilter<T>({ filterOptions, initialFilter, ...rest }: ListFilterProps<T>) {
  if (filterOptions && filterOptions.length > 0) {
    return <FilteredListView filterOptions={filterOptions} initialFilter={initialFilter} {...rest} />;
  }
  return <PlainListView {...rest} />;
}

export function PlainListView<T>(props: ListViewFrameProps<T>) {
  return <ListViewFrame {...props} />;
}

export interface ListViewRowProps {
  ariaLabel?: string;
  footer?: ReactNode;
  icon?: IconName | ReactNode;
  onClick?: () => void;
  selected?: boolean;
  title: ReactNode;
}

export function ListViewRow({ ariaLabel, footer, icon, onClick, selected, title }: ListViewRowProps) {
  return (
    <UnstyledButton
      className={[classes.listRow, viewChromeClasses.listRow].join(' ')}
      aria-label={ariaLabel}
      data-selected={selected ? 'true' : undefined}
      onClick={onClick}
      type="button"
    >
      {icon !== undefined && (
        <span className={viewChromeClasses.listRowIcon}>{typeof icon === 'string' ? <Icon name={icon as IconName} size={17} /> : icon}</span>
      )}
      <span className={classes.listRowText}>
        <span className={classes.listRowTitle}>{title}</span>
        {footer}
      </span>
    </UnstyledButton>
  );
}
