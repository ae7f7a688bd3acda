import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, installFakeSocket, lastSocket } from '../test/fakeSocket';
import { resetServerStore, useServerStore } from './serverStore';

const store = () => useServerStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  installFakeSocket();
  resetServerStore();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  resetServerStore();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function connected(): FakeSocket {
  store().connect();
  const socket = lastSocket();
  socket.open();
  return socket;
}

describe('ServerStore: connection', () => {
  it('starts disconnected on a loopback address and connects', () => {
    expect(store()).toMatchObject({
      wsUrl: 'ws://127.0.0.1:8080/telemetry',
      connectionStatus: 'disconnected',
    });
    vi.setSystemTime(1_000_000);
    store().connect();
    expect(store().connectionStatus).toBe('connecting');
    store().connect();
    expect(FakeSocket.made).toHaveLength(1);
    lastSocket().open();
    expect(store()).toMatchObject({
      connectionStatus: 'connected',
      error: null,
      connectedAt: 1_000_000,
    });
    store().connect();
    expect(FakeSocket.made).toHaveLength(1);
    expect(console.log).toHaveBeenCalledWith(
      '[ServerStore] WebSocket connected to',
      'ws://127.0.0.1:8080/telemetry',
    );
  });

  it('a refused connection (error, then close 1006) retries every 5 s, keeping the uptime start', () => {
    vi.setSystemTime(5000);
    const first = connected();
    first.refuse();
    expect(store()).toMatchObject({
      connectionStatus: 'error',
      error: 'Connection closed (1006)',
      connectedAt: 5000,
    });
    vi.advanceTimersByTime(4999);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toHaveLength(2);
    expect(store().connectionStatus).toBe('connecting');
    expect(console.log).toHaveBeenCalledWith('[ServerStore] Attempting reconnect...');

    lastSocket().fail();
    expect(store()).toMatchObject({
      connectionStatus: 'error',
      error: 'WebSocket connection error',
    });
    lastSocket().drop(1006);
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.made).toHaveLength(3);
    expect(store().connectedAt).toBe(5000);
  });

  it('disconnect stops the reconnect loop and closes the socket', () => {
    connected().drop(1006);
    store().disconnect();
    expect(store()).toMatchObject({
      connectionStatus: 'disconnected',
      error: null,
      connectedAt: null,
    });
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toHaveLength(1);

    // From an open socket: its late events reach the state no more.
    const open = connected();
    store().disconnect();
    expect(open.closeCalls).toBe(1);
    open.refuse();
    open.message('{"fps": 50}');
    vi.advanceTimersByTime(60_000);
    expect(store()).toMatchObject({ connectionStatus: 'disconnected', logs: [] });
    expect(FakeSocket.made).toHaveLength(2);
  });

  it('a reconnect that finds the state disconnected does nothing', () => {
    connected().drop(1000, 'bye');
    expect(console.log).toHaveBeenCalledWith('[ServerStore] WebSocket closed:', 1000, 'bye');
    useServerStore.setState({ connectionStatus: 'disconnected' });
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.made).toHaveLength(1);
  });

  it('an address that makes the constructor throw ends in the error state without a retry', () => {
    FakeSocket.throwOnCreate = new SyntaxError("The URL 'nonsense' is invalid.");
    store().setWsUrl('nonsense');
    store().connect();
    expect(store()).toMatchObject({
      connectionStatus: 'error',
      error: "Failed to connect: The URL 'nonsense' is invalid.",
    });
    FakeSocket.throwOnCreate = null;
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toHaveLength(0);
  });

  it('sends commands only while open', () => {
    store().sendCommand({ cmd: 'kick' });
    expect(console.warn).toHaveBeenCalledWith('[ServerStore] Cannot send — not connected');
    const socket = connected();
    store().sendCommand({ cmd: 'kick', uid: 7 });
    expect(socket.sent).toEqual(['{"cmd":"kick","uid":7}']);
    expect(console.log).toHaveBeenCalledWith('[ServerStore] Sent command:', {
      cmd: 'kick',
      uid: 7,
    });
  });
});

describe('ServerStore: messages', () => {
  it('keeps the newest 200 log entries and the last 60 samples', () => {
    const socket = connected();
    for (let i = 1; i <= 201; i++) socket.message(JSON.stringify({ fps: i, player_count: i % 7 }));
    const { logs, fpsHistory, playerHistory } = store();
    expect(logs).toHaveLength(200);
    expect(logs[0]).toMatchObject({ id: 201, parsed: { fps: 201 } });
    expect(logs.at(-1)!.id).toBe(2);
    expect(fpsHistory).toHaveLength(60);
    expect(fpsHistory[0].fps).toBe(142);
    expect(fpsHistory.at(-1)!.fps).toBe(201);
    expect(playerHistory).toHaveLength(60);
    expect(playerHistory.at(-1)!.count).toBe(201 % 7);
  });

  it.each([
    ['500 characters are kept whole', 500, 500],
    ['501 characters are cut to 500 and "..."', 501, 503],
  ])('%s', (_, length, logged) => {
    const raw = 'x'.repeat(length);
    connected().message(raw);
    const entry = store().logs[0];
    expect(entry.raw).toHaveLength(logged);
    expect(entry.raw.startsWith('x'.repeat(500))).toBe(true);
    if (length > 500) expect(entry.raw.endsWith('x...')).toBe(true);
    expect(entry.parsed).toBeNull();
  });

  it.each([
    ['null keeps the old telemetry', 'null', { fps: 30 }],
    ['text that is no JSON keeps it', 'not json', { fps: 30 }],
    ['0 replaces it', '0', 0],
    ['false replaces it', 'false', false],
    ['an object replaces it whole', '{"mission":"M"}', { mission: 'M' }],
  ])('%s', (_, raw, telemetry) => {
    const socket = connected();
    socket.message('{"fps":30}');
    socket.message(raw);
    expect(store().telemetry).toEqual(telemetry);
    expect(store().logs[0].raw).toBe(raw);
    expect(store().fpsHistory).toHaveLength(1);
  });

  it('a frame that is not text is logged as an empty text', () => {
    connected().message(new ArrayBuffer(4));
    expect(store().logs[0]).toMatchObject({ id: 1, raw: '', parsed: null });
  });

  it('clearLogs empties the log only', () => {
    connected().message('{"fps":30}');
    store().clearLogs();
    expect(store().logs).toEqual([]);
    expect(store().fpsHistory).toHaveLength(1);
  });
});
