import { Clock, Gauge, Map as MapIcon, Users, Wifi, WifiOff, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ScrollArea } from '../components/ScrollArea';
import { FpsChart } from '../components/server/FpsChart';
import { PlayerTable } from '../components/server/PlayerTable';
import { TelemetryLog } from '../components/server/TelemetryLog';
import {
  figuresOf,
  formatUptime,
  type SortColumn,
  type SortDirection,
} from '../components/server/telemetryView';
import { useServerStore, type ConnectionStatus } from '../stores/serverStore';

const STATUS: Record<ConnectionStatus, { label: string; dot: string }> = {
  disconnected: { label: 'Disconnected', dot: 'bg-zinc-500' },
  connecting: { label: 'Connecting...', dot: 'bg-yellow-500 animate-pulse' },
  connected: { label: 'Connected', dot: 'bg-green-500' },
  error: { label: 'Error', dot: 'bg-red-500' },
};

const FPS_TEXT = { red: 'text-red-500', yellow: 'text-yellow-500', green: 'text-green-500' };

function StatCard({
  icon: Icon,
  label,
  value,
  valueClass = 'text-white',
}: {
  icon: LucideIcon;
  label: string;
  value: string;
  valueClass?: string;
}) {
  return (
    <div
      data-testid={`stat-${label}`}
      className="flex items-center gap-3 rounded-xl border border-white/5 bg-zinc-900 p-4"
    >
      <Icon className="h-6 w-6 shrink-0 text-zinc-500" />
      <div className="min-w-0">
        <p className="text-xs text-zinc-500 uppercase">{label}</p>
        <p data-testid="stat-value" className={`truncate text-lg font-bold ${valueClass}`}>
          {value}
        </p>
      </div>
    </div>
  );
}

export function ServerPage() {
  const wsUrl = useServerStore((s) => s.wsUrl);
  const connectionStatus = useServerStore((s) => s.connectionStatus);
  const telemetry = useServerStore((s) => s.telemetry);
  const fpsHistory = useServerStore((s) => s.fpsHistory);
  const logs = useServerStore((s) => s.logs);
  const error = useServerStore((s) => s.error);
  const connectedAt = useServerStore((s) => s.connectedAt);
  const setWsUrl = useServerStore((s) => s.setWsUrl);
  const connect = useServerStore((s) => s.connect);
  const disconnect = useServerStore((s) => s.disconnect);
  const clearLogs = useServerStore((s) => s.clearLogs);

  const [address, setAddress] = useState(wsUrl);
  const [paused, setPaused] = useState(false);
  const [sortColumn, setSortColumn] = useState<SortColumn>('name');
  const [sortDirection, setSortDirection] = useState<SortDirection>('asc');

  useEffect(() => setAddress(wsUrl), [wsUrl]);

  const connectStep = () => {
    setWsUrl(address);
    connect();
  };

  const sortBy = (column: SortColumn) => {
    if (column === sortColumn) setSortDirection((d) => (d === 'asc' ? 'desc' : 'asc'));
    else {
      setSortColumn(column);
      setSortDirection('asc');
    }
  };

  const figures = figuresOf(telemetry);
  const status = STATUS[connectionStatus];
  const uptime = connectedAt !== null ? formatUptime(Date.now() - connectedAt) : '--';

  return (
    <section className="flex h-[calc(100vh-8rem)] flex-col gap-4">
      <div className="shrink-0 space-y-2">
        <h2 className="text-3xl font-bold tracking-tight">Server Telemetry</h2>
        <div className="flex items-center gap-3">
          <span
            data-testid="status-dot"
            className={`h-3 w-3 shrink-0 rounded-full ${status.dot}`}
          />
          <span data-testid="status-label" className="w-28 shrink-0 text-sm text-zinc-300">
            {status.label}
          </span>
          <input
            type="text"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') connectStep();
            }}
            placeholder="ws://ip:port/telemetry"
            className="min-w-0 flex-1 rounded-lg border border-white/10 bg-zinc-800 px-3 py-2 font-mono text-sm text-white placeholder-zinc-500 focus:border-blue-500 focus:outline-none"
          />
          {connectionStatus === 'connected' ? (
            <button
              type="button"
              onClick={disconnect}
              className="flex items-center gap-2 rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-white hover:bg-zinc-600"
            >
              <WifiOff className="h-4 w-4" />
              Disconnect
            </button>
          ) : (
            <button
              type="button"
              disabled={connectionStatus === 'connecting'}
              onClick={connectStep}
              className="flex items-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-bold text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-50"
            >
              <Wifi className="h-4 w-4" />
              Connect
            </button>
          )}
        </div>
        {error && (
          <p data-testid="server-error" className="font-mono text-sm text-red-500">
            {error}
          </p>
        )}
      </div>

      <ScrollArea className="min-h-0 flex-1">
        <div className="space-y-4 pr-2">
          <div className="grid grid-cols-4 gap-4">
            <StatCard icon={MapIcon} label="Mission" value={figures.mission} />
            <StatCard icon={Users} label="Players" value={figures.players} />
            <StatCard
              icon={Gauge}
              label="Server FPS"
              value={figures.fps}
              valueClass={FPS_TEXT[figures.fpsColour]}
            />
            <StatCard icon={Clock} label="Uptime" value={uptime} />
          </div>
          {fpsHistory.length > 1 && <FpsChart history={fpsHistory} />}
          {figures.playerList.length > 0 && (
            <PlayerTable
              players={figures.playerList}
              column={sortColumn}
              direction={sortDirection}
              onSort={sortBy}
            />
          )}
          <TelemetryLog
            logs={logs}
            status={connectionStatus}
            paused={paused}
            onTogglePause={() => setPaused((p) => !p)}
            onClear={clearLogs}
          />
        </div>
      </ScrollArea>
    </section>
  );
}
