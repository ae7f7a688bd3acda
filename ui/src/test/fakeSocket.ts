// A WebSocket stand-in for the telemetry tests: records every socket the page opens and
// lets the test play the server's side (open, messages, errors, closes).
import { vi } from 'vitest';

export class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  /** Every socket made, oldest first. */
  static made: FakeSocket[] = [];
  /** When set, the constructor throws this, as for an address that is no WebSocket address. */
  static throwOnCreate: Error | null = null;

  readonly url: string;
  readyState = FakeSocket.CONNECTING;
  sent: string[] = [];
  closeCalls = 0;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;

  constructor(url: string) {
    if (FakeSocket.throwOnCreate) throw FakeSocket.throwOnCreate;
    this.url = url;
    FakeSocket.made.push(this);
  }

  send(data: string): void {
    this.sent.push(data);
  }

  close(): void {
    this.closeCalls++;
    this.readyState = FakeSocket.CLOSED;
  }

  // ---- the server's side ----

  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.(new Event('open'));
  }

  message(data: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data }));
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  drop(code = 1006, reason = ''): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.(new CloseEvent('close', { code, reason }));
  }

  /** The web view's answer to a connection its content security policy refuses. */
  refuse(): void {
    this.fail();
    this.drop(1006);
  }
}

/** Puts the fake in place of the page's WebSocket; undone by `vi.unstubAllGlobals()`. */
export function installFakeSocket(): typeof FakeSocket {
  FakeSocket.made = [];
  FakeSocket.throwOnCreate = null;
  vi.stubGlobal('WebSocket', FakeSocket);
  return FakeSocket;
}

export const lastSocket = (): FakeSocket => {
  const socket = FakeSocket.made.at(-1);
  if (!socket) throw new Error('no socket was opened');
  return socket;
};
