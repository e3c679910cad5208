// The prompt bar around the composer in the chat and dialogue views: send and stop, the add
// menu, the active-context chip, the model and effort picker, and the context meter.
import { useEffect, useRef } from 'react';

import { MODEL_OPTIONS, modelLabel, type Effort } from '../../core';
import { ActionIcon, ChipButton, Icon, MenuPopover, ToggleChip, type MenuEntry } from '../../ui';
import type { ContextMeter } from '../requestShaping';
import classes from './chat.module.css';
import { ComposerEditor, type ComposerEditorHandle } from './ComposerEditor';
import { composerHasContent, type ComposerValue } from './mentions';
import type { ChatController } from './useChatController';

export const DEFAULT_PLACEHOLDER = 'Ask of this document…';
const HOSTED_MODEL_LABEL = 'gpt-5.5';

/** 1234 → "1.2k", 250000 → "250k", 1000000 → "1mil"; one decimal below 100. */
export function compactCount(n: number): string {
  const unit = n >= 1_000_000 ? { div: 1_000_000, suffix: 'mil' } : n >= 1000 ? { div: 1000, suffix: 'k' } : null;
  if (!unit) return String(n);
  const value = n / unit.div;
  const text = value >= 100 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${text}${unit.suffix}`;
}

export function ContextMeterRing({ meter }: { meter: ContextMeter }) {
  const r = 7;
  const circumference = 2 * Math.PI * r;
  const filled = (Math.min(100, Math.max(0, meter.percent)) / 100) * circumference;
  const tooltip = `${meter.percent}% used\n${compactCount(meter.used)} / ${compactCount(meter.limit)} tokens`;
  return (
    <span className={classes.meter} data-tone={meter.tone} title={tooltip} role="img" aria-label={`Context window ${meter.percent}% used`}>
      <svg width={18} height={18} viewBox="0 0 18 18" aria-hidden="true">
        <circle cx={9} cy={9} r={r} className={classes.meterTrack} />
        <circle cx={9} cy={9} r={r} className={classes.meterFill} strokeDasharray={`${filled} ${circumference}`} transform="rotate(-90 9 9)" />
      </svg>
    </span>
  );
}

function ActiveContextChip({ chat }: { chat: ChatController }) {
  const context = chat.activeContext;
  if (!context) return null;
  if (context.kind === 'workspace')
    return (
      <ChipButton label="Workspace" aria-pressed aria-label="Workspace — chat across everything" hoverCard="Conversation across the whole workspace." sigil={<Icon name="folder" size={11} />} />
    );
  if (context.kind === 'source')
    return (
      <ChipButton
        label={context.title}
        aria-pressed
        aria-label={`${context.title} — source in context`}
        hoverCard="Conversation focused on this source."
        sigil={<Icon name="book" size={11} />}
        labelMaxWidth={160}
      />
    );
  return (
    <ToggleChip
      label={context.title}
      pressed={context.includeBody}
      onToggle={() => chat.handleToggleIncludeActiveDocument()}
      pressedLabel={`${context.title} — included as context`}
      unpressedLabel={`${context.title} — excluded from context`}
      hoverCard="Conversation focused on this document."
      sigil={<Icon name={context.includeBody ? 'document' : 'hidden'} size={11} />}
      labelMaxWidth={160}
    />
  );
}

function modelEntries(chat: ChatController): MenuEntry[] {
  if (chat.backendMode === 'access_code_azure') return [{ id: 'hosted', label: HOSTED_MODEL_LABEL, disabled: true }];
  const entries: MenuEntry[] = MODEL_OPTIONS.map((m) => ({
    id: `model-${m.value}`,
    label: m.label,
    active: m.value === chat.model,
    leftIcon: m.value === chat.model ? 'check' : undefined,
    onSelect: () => chat.handleSelectModel(m.value),
  }));
  if (chat.effortChoices.length > 0) {
    entries.push({ id: 'effort-label', type: 'label', label: 'Effort' });
    for (const e of chat.effortChoices)
      entries.push({
        id: `effort-${e.value}`,
        label: e.label,
        active: e.value === chat.effort,
        leftIcon: e.value === chat.effort ? 'check' : undefined,
        onSelect: () => chat.handleSelectEffort(e.value as Effort),
      });
  }
  return entries;
}

export interface PromptBarProps {
  chat: ChatController;
  variant?: 'wrapped' | 'unwrapped';
  autoFocus?: boolean;
  focusRequest?: number;
  placeholder?: string;
  showActiveContextChip?: boolean;
  ariaLabel?: string;
  onEscapeKeyDown?: () => void;
}

export function PromptBar({
  chat,
  variant = 'wrapped',
  autoFocus = true,
  focusRequest,
  placeholder = DEFAULT_PLACEHOLDER,
  showActiveContextChip = true,
  ariaLabel,
  onEscapeKeyDown,
}: PromptBarProps) {
  const editor = useRef<ComposerEditorHandle>(null);
  const valueRef = useRef<ComposerValue>(chat.composerValue);
  valueRef.current = chat.composerValue;
  const chatRef = useRef(chat);
  chatRef.current = chat;

  // A suggestion chosen elsewhere fills the editor and focuses it.
  const fill = chat.pendingSuggestionToFill;
  useEffect(() => {
    if (!fill) return;
    editor.current?.setBody(fill.text, fill.mentions ?? [], fill.chips ?? []);
    editor.current?.focus();
  }, [fill]);

  // The controller emptied its value (after a send, a switch): empty the editor too.
  useEffect(() => {
    if (chat.composerValue.isEmpty && chat.composerValue.body === '' && !(editor.current?.getValue().isEmpty ?? true)) editor.current?.clear();
  }, [chat.composerValue]);

  const lastFocus = useRef(focusRequest);
  useEffect(() => {
    if (focusRequest === undefined || focusRequest === lastFocus.current) return;
    lastFocus.current = focusRequest;
    editor.current?.focus();
  }, [focusRequest]);

  const canSend = composerHasContent(chat.composerValue) && !chat.busy;
  const streaming = chat.streamStatus !== 'idle';

  const onKeyDown = (event: KeyboardEvent): boolean => {
    if (event.key === 'Escape') {
      if (onEscapeKeyDown) {
        onEscapeKeyDown();
        return true;
      }
      return false;
    }
    if (event.key !== 'Enter') return false;
    const current = chatRef.current;
    const sendable = composerHasContent(valueRef.current) && !current.busy;
    if ((event.metaKey || event.ctrlKey) && event.shiftKey) {
      if (sendable) current.handlePreview();
      return true;
    }
    if (event.shiftKey) return false;
    event.preventDefault();
    if (sendable) void current.handleSubmit();
    return true;
  };

  const addEntries: MenuEntry[] = [];
  if (chat.oneShotSkillCandidates.length > 0) {
    addEntries.push({ id: 'skills-label', type: 'label', label: 'Skills' });
    for (const s of chat.oneShotSkillCandidates)
      addEntries.push({ id: `skill-${s.skill_id}`, label: s.label, leftIcon: 'sparkle', onSelect: () => editor.current?.insertSkillMention(s) });
  }
  if (chat.lens.kind === 'document' && chat.document) {
    addEntries.push({ id: 'sources-label', type: 'label', label: 'Sources' });
    for (const s of chat.documentSourceRows)
      addEntries.push({ id: `source-${s.id}`, label: s.title, leftIcon: 'book', onSelect: () => editor.current?.insertSourceMention(s) });
    addEntries.push({
      id: 'add-pdf',
      label: 'Add PDF source',
      leftIcon: 'pdf-file',
      disabled: chat.attaching,
      onSelect: () =>
        void chat.handleAttachPdf().then((source) => {
          if (source) editor.current?.insertSourceMention(source);
        }),
    });
  }
  if (variant === 'wrapped') {
    const models = modelEntries(chat);
    if (addEntries.length > 0) addEntries.push({ id: 'models-divider', type: 'divider' });
    addEntries.push(...models);
  }

  const sendButton = streaming ? (
    <ActionIcon
      icon="stop-bold"
      label={chat.streamStatus === 'stopping' ? 'Stopping' : 'Stop'}
      disabled={chat.streamStatus === 'stopping'}
      onClick={() => chat.abortStream()}
      className={classes.sendButton}
      data-variant={variant}
    />
  ) : (
    <ActionIcon icon="arrow-up" label="Send" disabled={!canSend} onClick={() => void chat.handleSubmit()} className={classes.sendButton} data-variant={variant} />
  );

  const editorNode = (
    <ComposerEditor
      ref={editor}
      excludeDocumentId={chat.document?.id ?? null}
      placeholder={placeholder}
      ariaLabel={ariaLabel}
      autoFocus={autoFocus}
      minHeight={22}
      maxHeight={60}
      enableSkillTrigger={chat.skillTriggerContext}
      enableSelectionChipPaste
      suggestionPosition="top-start"
      suggestionWithinPortal
      onChange={chat.setComposerValue}
      onKeyDown={onKeyDown}
    />
  );

  const addMenu =
    addEntries.length > 0 ? (
      <MenuPopover position="top-start" items={addEntries} target={<ActionIcon icon="plus" label="Add to chat" variant="subtle" />} />
    ) : null;

  const modelPicker =
    variant === 'unwrapped' ? (
      <MenuPopover
        position="top-end"
        contentWidth="125px"
        items={modelEntries(chat)}
        target={
          <button type="button" className={classes.modelButton} aria-label={`Select model: ${modelLabel(chat.model, 'short')}`}>
            {chat.backendMode === 'access_code_azure' ? HOSTED_MODEL_LABEL : modelLabel(chat.model, 'short')}
          </button>
        }
      />
    ) : null;

  return (
    <div className={classes.promptBar} data-variant={variant}>
      {variant === 'wrapped' ? (
        <>
          {editorNode}
          <div className={classes.promptControls}>
            {addMenu}
            {showActiveContextChip && <ActiveContextChip chat={chat} />}
            <span className={classes.spacer} />
            <ContextMeterRing meter={chat.contextMeter} />
            {sendButton}
          </div>
        </>
      ) : (
        <div className={classes.promptRow}>
          {addMenu}
          <div className={classes.promptField}>{editorNode}</div>
          {modelPicker}
          <ContextMeterRing meter={chat.contextMeter} />
          {sendButton}
        </div>
      )}
    </div>
  );
}
