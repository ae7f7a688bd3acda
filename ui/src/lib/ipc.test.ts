import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, listen, setTransport, type ShellMessage } from './ipc';

// The shell's limit for a channel message in a batch, in bytes of its JSON text.
const INLINE_CHANNEL_LIMIT = 1024 * 1024;

// A scripted back end behind the web view's "ipc" handler: it answers envelopes the way
// the shell does and pushes events and channel messages through the page's global.
class ScriptedShell {
  requests: { cmd: string; args: Record<string, unknown> }[] = [];
  commands = new Map<string, (args: Record<string, unknown>) => unknown>();
  private nextEventId = 100;
  listening = new Map<number, string>();
  private held = new Map<number, string>();
  private nextFetchId = 1;

  postMessage = async (request: string): Promise<string> => {
    const { cmd, args } = JSON.parse(request) as { cmd: string; args: Record<string, unknown> };
    this.requests.push({ cmd, args });
    if (cmd === 'plugin:__channel__|fetch') {
      // Once per held-back message; its JSON text goes out as the answer's value unchanged.
      const data = this.held.get(args.id as number);
      if (data === undefined) return JSON.stringify({ ok: false, error: 'channel data not found' });
      this.held.delete(args.id as number);
      return `{"ok":true,"value":${data}}`;
    }
    if (cmd === 'plugin:event|listen') {
      const id = this.nextEventId++;
      this.listening.set(id, args.event as string);
      return JSON.stringify({ ok: true, value: id });
    }
    if (cmd === 'plugin:event|unlisten') {
      this.listening.delete(args.eventId as number);
      return JSON.stringify({ ok: true, value: null });
    }
    const command = this.commands.get(cmd);
    if (!command) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
    try {
      return JSON.stringify({ ok: true, value: await command(args) });
    } catch (error) {
      return JSON.stringify({ ok: false, error });
    }
  };

  /**
   * One batch of channel messages as the shell makes it: a message whose JSON text is over
   * the limit stays behind, and the batch names its fetch id in its place.
   */
  sendChannel(messages: [channel: number, message: unknown][]): void {
    this.send(
      messages.map(([channel, message]) => {
        const json = JSON.stringify(message);
        if (new TextEncoder().encode(json).length <= INLINE_CHANNEL_LIMIT)
          return { channel, message };
        const fetch = this.nextFetchId++;
        this.held.set(fetch, json);
        return { channel, fetch };
      }),
    );
  }

  send(batch: ShellMessage[]): void {
    (globalThis as unknown as { __zellwyn_deliver: (b: ShellMessage[]) => void }).__zellwyn_deliver(
      batch,
    );
  }
}

let shell: ScriptedShell;

beforeEach(() => {
  shell = new ScriptedShell();
  (globalThis as Record<string, unknown>).webkit = {
    messageHandlers: { ipc: { postMessage: shell.postMessage } },
  };
});

afterEach(() => {
  delete (globalThis as Record<string, unknown>).webkit;
  setTransport(null);
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the answered value', async () => {
    shell.commands.set('get_launcher_version', () => '2.0.9');
    shell.commands.set('check_for_updates', (args) => ({ echo: args, files: [1, 2] }));
    shell.commands.set('launch_game', () => null);

    expect(await invoke('get_launcher_version')).toBe('2.0.9');
    expect(await invoke('check_for_updates', { installPath: '/mods' })).toEqual({
      echo: { installPath: '/mods' },
      files: [1, 2],
    });
    expect(await invoke('launch_game')).toBeNull();
    expect(shell.requests.map((r) => r.cmd)).toEqual([
      'get_launcher_version',
      'check_for_updates',
      'launch_game',
    ]);
    expect(shell.requests[0].args).toEqual({});
  });

  it('rejects with exactly the error text of the back end', async () => {
    const text = 'IO Error: Zugriff verweigert: "C:\\Mods\\@Zellwyn" (os error 5)';
    shell.commands.set('save_settings', () => {
      throw text;
    });
    await expect(invoke('save_settings', { settings: {} })).rejects.toBe(text);
    await expect(invoke('x')).rejects.toBe('Command x not found');
  });

  it('rejects with the message when the web view itself refuses the call', async () => {
    setTransport(() =>
      Promise.reject(new Error('Command plugin:window|start_dragging not allowed by ACL')),
    );
    await expect(invoke('plugin:window|start_dragging')).rejects.toBe(
      'Command plugin:window|start_dragging not allowed by ACL',
    );
  });

  it('accepts an envelope object as well as its text, and refuses anything else', async () => {
    setTransport(async () => ({ ok: true }));
    expect(await invoke('a')).toBeNull();
    setTransport(async () => ({ ok: false, error: 'nope' }));
    await expect(invoke('a')).rejects.toBe('nope');
    for (const reply of ['not json', '{"value":1}', 42, null]) {
      setTransport(async () => reply);
      await expect(invoke('b')).rejects.toBe('Malformed reply to b');
    }
  });

  it('rejects when the page has no bridge', async () => {
    delete (globalThis as Record<string, unknown>).webkit;
    await expect(invoke('get_settings')).rejects.toBe('IPC is not available in this page');
  });

  it('matches concurrent answers to their calls whatever order they come back in', async () => {
    const resolvers: ((reply: string) => void)[] = [];
    setTransport(
      (request) =>
        new Promise((resolve) => {
          const { cmd } = JSON.parse(request) as { cmd: string };
          resolvers.push(() => resolve(JSON.stringify({ ok: true, value: cmd })));
        }),
    );
    const calls = [invoke('one'), invoke('two'), invoke('three')];
    resolvers[2]('');
    resolvers[0]('');
    resolvers[1]('');
    expect(await Promise.all(calls)).toEqual(['one', 'two', 'three']);
  });

  it('hands a long answer over only after a frame, and without frames after a while', async () => {
    const files = Array.from({ length: 60_000 }, (_, i) => `addons/file_${i}.pbo`);
    shell.commands.set('check', () => files);
    const frame = vi.spyOn(globalThis, 'requestAnimationFrame');
    const seen: string[] = [];
    const call = invoke<string[]>('check').then((value) => {
      seen.push('answer');
      return value;
    });
    // What the page does before its next frame comes first.
    await new Promise((resolve) => setTimeout(resolve, 0));
    seen.push('before the frame');
    expect(await call).toEqual(files);
    expect(seen).toEqual(['before the frame', 'answer']);
    expect(frame).toHaveBeenCalled();

    // A hidden page draws no frames: the answer still comes.
    frame.mockImplementation(() => 0);
    expect(await invoke<string[]>('check')).toHaveLength(60_000);
    frame.mockRestore();
  });
});

describe('listen', () => {
  it('hands out events in the order sent, across batches, to every handler of that name only', async () => {
    const phases: unknown[] = [];
    const second: unknown[] = [];
    const progress: unknown[] = [];
    await listen<{ phase: string }>('sync-phase', (e) => phases.push(e.payload.phase));
    await listen('sync-phase', (e) => second.push(e.event));
    await listen('download-progress', (e) => progress.push(e.payload));

    shell.send([
      { event: 'sync-phase', payload: { phase: 'verifying' } },
      { event: 'download-progress', payload: { downloaded: 1 } },
      { event: 'sync-phase', payload: { phase: 'downloading' } },
      { event: 'scan-progress', payload: {} },
    ]);
    shell.send([{ event: 'sync-phase', payload: { phase: 'complete' } }]);

    expect(phases).toEqual(['verifying', 'downloading', 'complete']);
    expect(second).toEqual(['sync-phase', 'sync-phase', 'sync-phase']);
    expect(progress).toEqual([{ downloaded: 1 }]);
    expect(
      shell.requests.filter((r) => r.cmd === 'plugin:event|listen').map((r) => r.args.event),
    ).toEqual(['sync-phase', 'sync-phase', 'download-progress']);
  });

  it('keeps 10,000 events complete and in order', async () => {
    const seen: number[] = [];
    await listen<number>('tick', (e) => seen.push(e.payload));
    const all = Array.from({ length: 10_000 }, (_, i) => ({ event: 'tick', payload: i }));
    for (let i = 0; i < all.length; i += 1500) shell.send(all.slice(i, i + 1500));
    expect(seen).toEqual(all.map((e) => e.payload));
  });

  it('unlisten stops delivery at once, tells the shell the id it answered, and runs only once', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('sync-phase', (e) => seen.push(e.payload));
    const kept: unknown[] = [];
    await listen('sync-phase', (e) => kept.push(e.payload));
    const [firstId] = [...shell.listening.keys()];

    shell.send([{ event: 'sync-phase', payload: 1 }]);
    unlisten();
    shell.send([{ event: 'sync-phase', payload: 2 }]);
    unlisten();
    await Promise.resolve();

    expect(seen).toEqual([1]);
    expect(kept).toEqual([1, 2]);
    const unlistens = shell.requests.filter((r) => r.cmd === 'plugin:event|unlisten');
    expect(unlistens).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'sync-phase', eventId: firstId } },
    ]);
  });

  it('a handler that unlistens another during a batch stops it for the rest of that batch', async () => {
    const seen: string[] = [];
    let stopB: () => void = () => {};
    await listen('e', () => {
      seen.push('a');
      stopB();
    });
    stopB = await listen('e', () => seen.push('b'));
    shell.send([{ event: 'e' }, { event: 'e' }]);
    expect(seen).toEqual(['a', 'a']);
  });

  it('a failing handler does not stop the others or the rest of the batch', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await listen('e', () => {
      throw new Error('boom');
    });
    await listen('e', (e) => seen.push(e.payload));
    shell.send([
      { event: 'e', payload: 1 },
      { event: 'e', payload: 2 },
    ]);
    expect(seen).toEqual([1, 2]);
    expect(console.error).toHaveBeenCalledTimes(2);
  });

  it('rejects with the refusal text and leaves no handler behind', async () => {
    setTransport(async (request) => {
      const { cmd } = JSON.parse(request) as { cmd: string };
      return { ok: false, error: `Command ${cmd} not allowed by ACL` };
    });
    const seen: unknown[] = [];
    await expect(listen('sync-phase', (e) => seen.push(e))).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
    shell.send([{ event: 'sync-phase', payload: 1 }]);
    expect(seen).toEqual([]);
  });
});

describe('Channel', () => {
  it('travels as its id and receives its own messages in order', async () => {
    const updater: unknown[] = [];
    const other: unknown[] = [];
    const onEvent = new Channel<{ event: string; data?: unknown }>((m) => updater.push(m));
    const unrelated = new Channel((m) => other.push(m));

    shell.commands.set('plugin:updater|download_and_install', (args) => {
      const id = (args.onEvent as { __channel: number }).__channel;
      shell.send([
        { channel: id, message: { event: 'Started', data: { contentLength: 300 } } },
        { channel: id, message: { event: 'Progress', data: { chunkLength: 100 } } },
      ]);
      shell.send([
        { channel: id, message: { event: 'Progress', data: { chunkLength: 200 } } },
        { channel: id, message: { event: 'Finished' } },
      ]);
      return null;
    });

    await invoke('plugin:updater|download_and_install', { onEvent, rid: 7 });

    expect(shell.requests[0].args).toEqual({ onEvent: { __channel: onEvent.id }, rid: 7 });
    expect(updater).toEqual([
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ]);
    expect(other).toEqual([]);
    expect(unrelated.id).not.toBe(onEvent.id);
  });

  it('drops messages after close and for ids it never had', () => {
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    shell.send([
      { channel: channel.id, message: 1 },
      { channel: 99_999, message: 'stray' },
    ]);
    channel.close();
    shell.send([{ channel: channel.id, message: 2 }]);
    expect(seen).toEqual([1]);
  });

  it('channel messages and events keep their common order within a batch', async () => {
    const order: string[] = [];
    const channel = new Channel<string>((m) => order.push(`channel:${m}`));
    await listen<string>('sync-phase', (e) => order.push(`event:${e.payload}`));
    shell.send([
      { event: 'sync-phase', payload: 'a' },
      { channel: channel.id, message: 'b' },
      { event: 'sync-phase', payload: 'c' },
    ]);
    expect(order).toEqual(['event:a', 'channel:b', 'event:c']);
  });

  it('fetches a message held back for its size, once, in its place among the others', async () => {
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    // Two megabytes of text with characters of two bytes: over the limit in bytes only.
    const big = { event: 'Chunk', data: 'ä'.repeat(INLINE_CHANNEL_LIMIT / 2 + 1) };
    shell.sendChannel([
      [channel.id, 'before'],
      [channel.id, big],
      [channel.id, 'after'],
    ]);
    shell.sendChannel([[channel.id, 'next batch']]);
    await vi.waitFor(() => expect(seen).toHaveLength(4), { timeout: 10_000 });

    expect(seen).toEqual(['before', big, 'after', 'next batch']);
    const fetches = shell.requests.filter((r) => r.cmd === 'plugin:__channel__|fetch');
    expect(fetches.map((r) => r.args)).toEqual([{ id: 1 }]);
    // Once the held-back message is through, the next ones are handed out at once again.
    shell.sendChannel([[channel.id, 'later']]);
    expect(seen.at(-1)).toBe('later');
  });

  it('a refused fetch is reported and the channel goes on; a closed channel takes nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    shell.send([
      { channel: channel.id, fetch: 77 },
      { channel: channel.id, message: 'after' },
    ]);
    await vi.waitFor(() => expect(seen).toEqual(['after']), { timeout: 10_000 });
    expect(console.error).toHaveBeenCalledWith(
      `[ipc] fetching held-back data of channel ${channel.id} failed:`,
      'channel data not found',
    );

    shell.sendChannel([
      [channel.id, 'x'.repeat(INLINE_CHANNEL_LIMIT)],
      [channel.id, 'queued'],
    ]);
    channel.close();
    expect(shell.requests.filter((r) => r.cmd === 'plugin:__channel__|fetch')).toHaveLength(2);
    // The fetch answers within the page's own promise callbacks, all run before this timer.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(['after']);
  });
});
