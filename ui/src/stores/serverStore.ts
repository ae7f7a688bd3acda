// Live telemetry of a game server, over a WebSocket to its telemetry endpoint.
//
// State: `wsUrl`, `connectionStatus` ("disconnected" | "connecting" | "connected" |
// "error"), `telemetry` (last message that parsed to anything but null), `fpsHistory`
// and `playerHistory` (oldest first, at most 60 samples each), `logs` (newest first, at
// most 200), `error`, `connectedAt` (ms since the epoch of the last opening).
// Actions: setWsUrl(url), connect, disconnect, sendCommand(value), clearLogs. None throws.
// Timers: one reconnect timer, armed for 5000 ms when the socket closes while the state
// is not "disconnected"; `connect` and `disconnect` cancel it.
// Bookkeeping in the state, not for display: the open socket, the reconnect timer, the log
// counter.
//
// The page's content security policy allows no ws: source, so in the launcher's window
// every attempt is refused and retried; the default address is on loopback.
import { create } from 'zustand';

export const HISTORY_SIZE = 60;
export const LOG_SIZE = 200;
export const RECONNECT_DELAY_MS = 5000;
export const RAW_LIMIT = 500;
export const DEFAULT_WS_URL = 'ws://127.0.0.1:8080/telemetry';

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface LogEntry {
  id: number;
  timestamp: number;
  raw: string;
  parsed: unknown;
}

export interface FpsSample {
  time: number;
  fps: unknown;
}

export interface PlayerSample {
  time: number;
  count: unknown;
}

interface ServerData {
  wsUrl: string;
  connectionStatus: ConnectionStatus;
  telemetry: unknown;
  fpsHistory: FpsSample[];
  playerHistory: PlayerSample[];
  logs: LogEntry[];
  error: string | null;
  connectedAt: number | null;
  socket: WebSocket | null;
  reconnectTimer: ReturnType<typeof setTimeout> | null;
  logCounter: number;
}

interface ServerState extends ServerData {
  setWsUrl: (url: string) => void;
  connect: () => void;
  disconnect: () => void;
  sendCommand: (command: unknown) => void;
  clearLogs: () => void;
}

// WebSocket.OPEN, without reaching for the global at load time.
const OPEN = 1;

/** The state of a page that has just started. */
export function initialState(): ServerData {
  return {
    wsUrl: DEFAULT_WS_URL,
    connectionStatus: 'disconnected',
    telemetry: null,
    fpsHistory: [],
    playerHistory: [],
    logs: [],
    error: null,
    connectedAt: null,
    socket: null,
    reconnectTimer: null,
    logCounter: 0,
  };
}

// Closing a socket that is still opening fires an error too: nothing of it may reach the
// state any more.
function drop(ws: WebSocket): void {
  ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
  ws.close();
}

function cut(raw: string): string {
  return raw.length > RAW_LIMIT ? `${raw.slice(0, RAW_LIMIT)}...` : raw;
}

function parse(raw: string): unknown {
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

const hasKey = (value: unknown, key: string): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && key in value;

function cancelReconnect(): void {
  const { reconnectTimer } = useServerStore.getState();
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  useServerStore.setState({ reconnectTimer: null });
}

export const useServerStore = create<ServerState>((set, get) => ({
  ...initialState(),

  setWsUrl: (url) => set({ wsUrl: url }),

  connect: () => {
    const { connectionStatus, wsUrl } = get();
    if (connectionStatus === 'connected' || connectionStatus === 'connecting') return;
    cancelReconnect();
    set({ connectionStatus: 'connecting', error: null });

    let ws: WebSocket;
    try {
      ws = new WebSocket(wsUrl);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      set({ connectionStatus: 'error', error: `Failed to connect: ${text}` });
      return;
    }
    set({ socket: ws });

    ws.onopen = () => {
      console.log('[ServerStore] WebSocket connected to', wsUrl);
      set({ connectionStatus: 'connected', error: null, connectedAt: Date.now() });
    };

    ws.onmessage = (event: MessageEvent) => {
      const raw = typeof event.data === 'string' ? event.data : '';
      const parsed = parse(raw);
      const now = Date.now();
      set((state) => ({
        logCounter: state.logCounter + 1,
        logs: [
          { id: state.logCounter + 1, timestamp: now, raw: cut(raw), parsed },
          ...state.logs,
        ].slice(0, LOG_SIZE),
        fpsHistory: hasKey(parsed, 'fps')
          ? [...state.fpsHistory, { time: now, fps: parsed.fps }].slice(-HISTORY_SIZE)
          : state.fpsHistory,
        playerHistory: hasKey(parsed, 'player_count')
          ? [...state.playerHistory, { time: now, count: parsed.player_count }].slice(-HISTORY_SIZE)
          : state.playerHistory,
        telemetry: parsed === null ? state.telemetry : parsed,
      }));
    };

    ws.onerror = () => {
      set({ connectionStatus: 'error', error: 'WebSocket connection error' });
    };

    ws.onclose = (event: CloseEvent) => {
      console.log('[ServerStore] WebSocket closed:', event.code, event.reason);
      if (get().socket === ws) set({ socket: null });
      if (get().connectionStatus === 'disconnected') return;
      set({ connectionStatus: 'error', error: `Connection closed (${event.code})` });
      cancelReconnect();
      const timer = setTimeout(() => {
        set({ reconnectTimer: null });
        if (get().connectionStatus === 'disconnected') return;
        console.log('[ServerStore] Attempting reconnect...');
        get().connect();
      }, RECONNECT_DELAY_MS);
      set({ reconnectTimer: timer });
    };
  },

  disconnect: () => {
    cancelReconnect();
    const { socket } = get();
    if (socket) drop(socket);
    set({ socket: null, connectionStatus: 'disconnected', error: null, connectedAt: null });
  },

  sendCommand: (command) => {
    const { socket } = get();
    if (socket && socket.readyState === OPEN) {
      socket.send(JSON.stringify(command));
      console.log('[ServerStore] Sent command:', command);
    } else {
      console.warn('[ServerStore] Cannot send — not connected');
    }
  },

  clearLogs: () => set({ logs: [] }),
}));

/** Back to the start of the page's life, socket and timer dropped; for tests. */
export function resetServerStore(): void {
  const { socket, reconnectTimer } = useServerStore.getState();
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  if (socket) drop(socket);
  useServerStore.setState(initialState());
}
