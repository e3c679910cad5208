import { afterEach, describe, expect, it } from 'vitest';

import {
  Channel,
  clipboardReadText,
  clipboardWriteText,
  currentWindowLabel,
  emit,
  emitTo,
  invoke,
  isShell,
  listen,
  pathJoin,
  revealItemInDir,
} from './shell';
import { installFakeShell, type FakeShell } from './testing/fakeShell';

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

describe('outside the shell', () => {
  it('reports no shell, rejects commands and never calls listeners', async () => {
    expect(isShell).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    await expect(invoke('get_api_key')).rejects.toBe('get_api_key: not available outside the app window');
    const unlisten = await listen('tavlin://menu-command', () => {
      throw new Error('must not be called');
    });
    expect(() => unlisten()).not.toThrow();
    await expect(emit('tavlin://bit-created', {})).resolves.toBeUndefined();
    const channel = new Channel();
    expect(channel.id).toBe(-1);
  });
});

describe('inside the shell', () => {
  it('passes the command name and argument record and settles with the answer or error text', async () => {
    shell = installFakeShell('capture');
    shell.handle('echo', (args) => ({ got: args }));
    shell.handle('fails', () => {
      throw new Error('API key cannot be empty');
    });

    expect(isShell).toBe(true);
    expect(currentWindowLabel()).toBe('capture');
    await expect(invoke('echo', { relativePath: 'documents/a.md' })).resolves.toEqual({
      got: { relativePath: 'documents/a.md' },
    });
    await expect(invoke('fails')).rejects.toBe('API key cannot be empty');
    await expect(invoke('nope', {})).rejects.toBe('Command nope not found');
    expect(shell.calls.map((call) => call.cmd)).toEqual(['echo', 'fails', 'nope']);
    expect(shell.calls[1].args).toEqual({});
  });

  it('delivers events as {event, payload} until unlistened, and unlisten is idempotent', async () => {
    shell = installFakeShell();
    const seen: unknown[] = [];
    const unlisten = await listen<{ kind: string }>('tavlin://file-changed', (event) => seen.push(event));
    shell.deliver('tavlin://file-changed', { kind: 'modify' });
    shell.deliver('tavlin://other', { kind: 'ignored' });
    unlisten();
    unlisten();
    shell.deliver('tavlin://file-changed', { kind: 'remove' });
    expect(seen).toEqual([{ event: 'tavlin://file-changed', payload: { kind: 'modify' } }]);
    expect(shell.listenerCount('tavlin://file-changed')).toBe(0);
  });

  it('emits to all windows or to one target', async () => {
    shell = installFakeShell();
    await emit('tavlin://bit-created', { id: 'b1' });
    await emitTo('main', 'tavlin://bit-created', { id: 'b2' });
    expect(shell.emitted).toEqual([
      { event: 'tavlin://bit-created', payload: { id: 'b1' } },
      { event: 'tavlin://bit-created', payload: { id: 'b2' }, target: 'main' },
    ]);
  });

  it('serialises a channel inside the arguments and routes its messages to onmessage', async () => {
    shell = installFakeShell();
    shell.handle('call_llm_stream', () => null);
    const received: unknown[] = [];
    const channel = new Channel<{ type: string }>((message) => received.push(message));
    await invoke('call_llm_stream', { streamId: 's1', onEvent: channel });
    expect(shell.calls[0].args).toEqual({ streamId: 's1', onEvent: `__CHANNEL__:${channel.id}` });

    shell.sendOnChannel(channel.id, { type: 'text_delta' });
    channel.onmessage = (message) => received.push({ replaced: message });
    shell.sendOnChannel(channel.id, { type: 'done' });
    expect(received).toEqual([{ type: 'text_delta' }, { replaced: { type: 'done' } }]);
  });

  it('addresses shell services as plugin:<service>|<command> with their argument records', async () => {
    shell = installFakeShell();
    shell.handle('plugin:clipboard-manager|read_text', () => 'copied');
    shell.handle('plugin:clipboard-manager|write_text', () => null);
    shell.handle('plugin:opener|reveal_item_in_dir', () => null);
    shell.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));

    await expect(clipboardReadText()).resolves.toBe('copied');
    await clipboardWriteText('hello');
    await revealItemInDir('/home/w/Morva/documents/a.md');
    await expect(pathJoin('/home/w/Morva', 'documents/a.md')).resolves.toBe('/home/w/Morva/documents/a.md');

    expect(shell.calls).toEqual([
      { cmd: 'plugin:clipboard-manager|read_text', args: {} },
      { cmd: 'plugin:clipboard-manager|write_text', args: { text: 'hello' } },
      { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/home/w/Morva/documents/a.md'] } },
      { cmd: 'plugin:path|join', args: { paths: ['/home/w/Morva', 'documents/a.md'] } },
    ]);
  });
});
