import { Pause, Play, Trash2 } from 'lucide-react';
import type { ConnectionStatus, LogEntry } from '../../stores/serverStore';

interface TelemetryLogProps {
  logs: LogEntry[];
  status: ConnectionStatus;
  paused: boolean;
  onTogglePause: () => void;
  onClear: () => void;
}

export function TelemetryLog({ logs, status, paused, onTogglePause, onClear }: TelemetryLogProps) {
  let placeholder: string | null = null;
  if (paused) placeholder = 'Log paused';
  else if (logs.length === 0)
    placeholder = status === 'connected' ? 'Waiting for telemetry data...' : 'Connect to see logs';

  return (
    <section
      data-testid="telemetry-log"
      className="rounded-xl border border-white/5 bg-zinc-900 p-4"
    >
      <div className="mb-3 flex items-center justify-between">
        <h3 className="text-sm font-bold text-zinc-400">{`Telemetry Log (${logs.length})`}</h3>
        <div className="flex gap-1">
          <button
            type="button"
            title={paused ? 'Resume' : 'Pause'}
            onClick={onTogglePause}
            className="rounded-md p-1.5 text-zinc-400 hover:bg-white/10 hover:text-white"
          >
            {paused ? <Play className="h-4 w-4" /> : <Pause className="h-4 w-4" />}
          </button>
          <button
            type="button"
            title="Clear logs"
            onClick={onClear}
            className="rounded-md p-1.5 text-zinc-400 hover:bg-white/10 hover:text-white"
          >
            <Trash2 className="h-4 w-4" />
          </button>
        </div>
      </div>
      <div className="max-h-[200px] overflow-y-auto font-mono text-xs">
        {placeholder !== null ? (
          <p className="py-4 text-center text-zinc-500">{placeholder}</p>
        ) : (
          <ul>
            {logs.map((entry) => (
              <li key={entry.id} data-testid="log-line" className="flex gap-2 py-0.5">
                <span className="shrink-0 text-zinc-500">
                  {new Date(entry.timestamp).toLocaleTimeString()}
                </span>
                <span className="min-w-0 truncate text-zinc-300">{entry.raw}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
