// Page side of the bridge to the launcher's shell.
//
// Requests: every call is one message `{"cmd": name, "args": {...}}` posted to the
// shell's "ipc" message handler, whose promise resolves with a JSON envelope:
// `{"ok": true, "value": ...}` or `{"ok": false, "error": "text"}`. A rejected call
// rejects with the error value itself (a text), never wrapped, so callers see exactly
// what the back end said.
//
// Shell to page: the shell calls the global `__zellwyn_deliver` with batches of
// messages, each either an event `{"event": name, "payload": ...}` or a channel
// message `{"channel": id, "message": ...}`, in the order they were sent. A channel
// message too large to ride in a batch comes as `{"channel": id, "fetch": n}` instead: the
// shell holds it back until the page asks for it, once, with the channel-data command.

export type InvokeArgs = Record<string, unknown>;

/** Posts one request text and resolves with the shell's reply envelope (text or object). */
export type Transport = (request: string) => Promise<unknown>;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: EventMessage<T>) => void;
export type UnlistenFn = () => void;

export type ShellMessage =
  | { event: string; payload?: unknown }
  | { channel: number; message?: unknown }
  | { channel: number; fetch: number };

interface IpcMessageHandler {
  postMessage(request: string): Promise<unknown>;
}

interface ShellGlobals {
  webkit?: { messageHandlers?: { ipc?: IpcMessageHandler } };
  __zellwyn_deliver?: (batch: ShellMessage[]) => void;
}

const shellGlobals = globalThis as typeof globalThis & ShellGlobals;

// Looked up on every call: the handler object belongs to the web view, not to us.
const webkitTransport: Transport = (request) => {
  const handler = shellGlobals.webkit?.messageHandlers?.ipc;
  if (!handler) {
    return Promise.reject(new Error('IPC is not available in this page'));
  }
  return handler.postMessage(request);
};

let transport: Transport = webkitTransport;

/** Replaces the way requests reach the shell; `null` restores the web view's handler. */
export function setTransport(next: Transport | null): void {
  transport = next ?? webkitTransport;
}

function errorText(reason: unknown): unknown {
  // The web view rejects with an Error whose message is the text the shell gave.
  if (reason instanceof Error) return reason.message;
  return reason;
}

function readEnvelope(reply: unknown): { ok: boolean; value?: unknown; error?: unknown } | null {
  let envelope = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      return null;
    }
  }
  if (typeof envelope !== 'object' || envelope === null) return null;
  const ok = (envelope as { ok?: unknown }).ok;
  if (typeof ok !== 'boolean') return null;
  return envelope as { ok: boolean; value?: unknown; error?: unknown };
}

/**
 * Calls a command of the back end, or a plugin command "plugin:<plugin>|<command>".
 * Resolves with the answered value (null for an answer of nothing); rejects with the
 * error text.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const request = JSON.stringify({ cmd, args });
  let reply: unknown;
  try {
    reply = await transport(request);
  } catch (reason) {
    throw errorText(reason);
  }
  const envelope = readEnvelope(reply);
  if (!envelope) {
    throw `Malformed reply to ${cmd}`;
  }
  if (typeof reply === 'string' && reply.length > LONG_REPLY) {
    await nextFrame();
  }
  if (!envelope.ok) {
    throw envelope.error;
  }
  return (envelope.value === undefined ? null : envelope.value) as T;
}

// Reading a reply this long is a long task of its own (a plan of 100,000 files takes a
// quarter of a second); the caller's render waits for the next frame, so the page draws
// between the two instead of after both.
const LONG_REPLY = 1 << 20;

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      resolve();
    };
    // A hidden page draws no frames: the timer alone then lets the caller go on.
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => setTimeout(go, 0));
    }
    setTimeout(go, 100);
  });
}

// ---- events ----

type AnyHandler = EventHandler<unknown>;

const listeners = new Map<string, Map<number, AnyHandler>>();
let nextListenerId = 1;

function removeListener(event: string, id: number): void {
  const byId = listeners.get(event);
  if (!byId) return;
  byId.delete(id);
  if (byId.size === 0) listeners.delete(event);
}

/**
 * Subscribes to a named event of the back end. Resolves, once the shell has
 * registered the listener, with a function that ends the subscription; rejects with
 * the error text when the shell refuses.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  // Registered before asking the shell: an event the shell sends right after it has
  // registered us may arrive ahead of the reply, and must not be lost.
  let byId = listeners.get(event);
  if (!byId) {
    byId = new Map();
    listeners.set(event, byId);
  }
  byId.set(id, handler as AnyHandler);

  let eventId: unknown;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler: id });
  } catch (reason) {
    removeListener(event, id);
    throw reason;
  }

  let active = true;
  return () => {
    if (!active) return;
    active = false;
    // Stops delivery at once; the shell's side follows when its answer comes.
    removeListener(event, id);
    invoke('plugin:event|unlisten', { event, eventId: eventId ?? id }).catch(() => {});
  };
}

// ---- channels ----

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/**
 * A progress channel of one long command: passed among the command's arguments, it
 * serialises to `{"__channel": id}`, and the shell delivers its messages by that id,
 * in the order it sent them.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

// ---- delivery from the shell ----

const CHANNEL_FETCH = 'plugin:__channel__|fetch';

// Per channel, the last delivery still waiting for held-back data: later messages of that
// channel queue behind it, so they never overtake it.
const waiting = new Map<number, Promise<void>>();

function report(what: string, reason: unknown): void {
  console.error(`[ipc] ${what} failed:`, reason);
}

function handOut(channel: Channel<unknown>, message: unknown): void {
  // A channel closed while its data was being fetched takes nothing more.
  if (channels.get(channel.id) !== channel) return;
  try {
    channel.onmessage(message);
  } catch (reason) {
    report(`channel ${channel.id} handler`, reason);
  }
}

function deliverToChannel(channel: Channel<unknown>, item: { message?: unknown; fetch?: unknown }) {
  const held = typeof item.fetch === 'number';
  const before = waiting.get(channel.id);
  if (!held && !before) {
    handOut(channel, item.message);
    return;
  }
  // Asked for at once: the shell keeps the data until then.
  const message = held ? invoke(CHANNEL_FETCH, { id: item.fetch }) : Promise.resolve(item.message);
  // Its refusal is reported below, in the channel's turn; until then it counts as handled.
  message.catch(() => {});
  const done: Promise<void> = (before ?? Promise.resolve())
    .then(() => message)
    .then(
      (value) => handOut(channel, value),
      (reason) => report(`fetching held-back data of channel ${channel.id}`, reason),
    )
    .finally(() => {
      if (waiting.get(channel.id) === done) waiting.delete(channel.id);
    });
  waiting.set(channel.id, done);
}

function deliver(batch: ShellMessage[]): void {
  if (!Array.isArray(batch)) return;
  for (const item of batch) {
    if (typeof item !== 'object' || item === null) continue;
    if ('channel' in item && typeof item.channel === 'number') {
      const channel = channels.get(item.channel);
      if (channel) deliverToChannel(channel, item);
    } else if ('event' in item && typeof item.event === 'string') {
      const byId = listeners.get(item.event);
      if (!byId) continue;
      const message: EventMessage<unknown> = { event: item.event, payload: item.payload ?? null };
      // A handler may unlisten itself or others while the event is being handed out.
      for (const [id, handler] of [...byId]) {
        if (!byId.has(id)) continue;
        try {
          handler(message);
        } catch (reason) {
          report(`handler of "${item.event}"`, reason);
        }
      }
    }
  }
}

shellGlobals.__zellwyn_deliver = deliver;
