// A scripted back end behind the page's bridge, for the interface's unit tests.
//
// Each command answers through a handler (its value, or a thrown text for a refusal);
// a command without a handler is refused with the dispatcher's "not found" text, as
// the real back end refuses names it does not define. Event subscriptions go through
// the shell's real listen protocol, and `emit` delivers as the shell does.
import { setTransport, type ShellMessage } from '../lib/ipc';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Deliver {
  __zellwyn_deliver?: (batch: ShellMessage[]) => void;
}

/** A refusal with this text; throw it from a handler. */
export class Refusal {
  constructor(readonly text: string) {}
}

export class FakeBackend {
  /** Every call in the order made, plugin calls of the event system excepted. */
  readonly calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<number>>();
  private registrations = new Map<number, { event: string; handler: number }>();
  private nextEventId = 1;

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [cmd, handler] of Object.entries(handlers)) this.handlers.set(cmd, handler);
    setTransport((request) => this.handle(request));
  }

  /** Sets (or replaces) the answer of one command. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with a promise the test settles itself. */
  defer(cmd: string): { resolve: (value: unknown) => void; reject: (text: string) => void } {
    let resolve!: (value: unknown) => void;
    let reject!: (text: string) => void;
    this.on(
      cmd,
      () =>
        new Promise((res, rej) => {
          resolve = res;
          reject = (text) => rej(new Refusal(text));
        }),
    );
    return {
      resolve: (value) => resolve(value),
      reject: (text) => reject(text),
    };
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** How many page listeners the event has right now. */
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Sends an event to the page, as the shell delivers it. */
  emit(event: string, payload: unknown): void {
    (globalThis as Deliver).__zellwyn_deliver?.([{ event, payload }]);
  }

  /** Sends a message on a progress channel the page passed as an argument. */
  send(channel: { __channel: number } | number, message: unknown): void {
    const id = typeof channel === 'number' ? channel : channel.__channel;
    (globalThis as Deliver).__zellwyn_deliver?.([{ channel: id, message }]);
  }

  /** Ends the fake: the bridge goes back to the web view's handler. */
  close(): void {
    setTransport(null);
  }

  private async handle(request: string): Promise<unknown> {
    const { cmd, args } = JSON.parse(request) as { cmd: string; args: Record<string, unknown> };
    if (cmd === 'plugin:event|listen') {
      const event = args.event as string;
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      set.add(args.handler as number);
      const eventId = this.nextEventId++;
      this.registrations.set(eventId, { event, handler: args.handler as number });
      return { ok: true, value: eventId };
    }
    if (cmd === 'plugin:event|unlisten') {
      const registration = this.registrations.get(args.eventId as number);
      if (registration) {
        this.registrations.delete(args.eventId as number);
        this.listeners.get(registration.event)?.delete(registration.handler);
      }
      return { ok: true, value: null };
    }
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      const value = await handler(args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (reason) {
      const text = reason instanceof Refusal ? reason.text : String(reason);
      return { ok: false, error: text };
    }
  }
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
