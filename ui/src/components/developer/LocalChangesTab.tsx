import { LoaderCircle } from 'lucide-react';
import { useDeveloperStore } from '../../stores/developerStore';
import { ChangeStatusBadge } from './ChangeStatusBadge';

export function LocalChangesTab() {
  const localChanges = useDeveloperStore((s) => s.localChanges);
  const isScanning = useDeveloperStore((s) => s.isScanning);
  const scanProgress = useDeveloperStore((s) => s.scanProgress);
  const scanChanges = useDeveloperStore((s) => s.scanChanges);

  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between gap-4 rounded-xl border border-white/5 bg-zinc-800/50 p-4">
        <div>
          <h3 className="font-bold text-white">File System Scanner</h3>
          <p className="text-sm text-zinc-400">Compare local files against latest manifest</p>
        </div>
        <button
          type="button"
          disabled={isScanning}
          onClick={() => void scanChanges()}
          className="relative min-w-[160px] shrink-0 overflow-hidden whitespace-nowrap rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-white transition-colors hover:bg-zinc-600 disabled:cursor-not-allowed disabled:bg-zinc-800"
        >
          {isScanning ? (
            <>
              <span
                data-testid="scan-fill"
                className="absolute inset-y-0 left-0 bg-blue-600 transition-[width] duration-200"
                style={{ width: `${scanProgress}%` }}
              />
              <span className="relative flex items-center justify-center gap-2">
                <LoaderCircle className="h-4 w-4 animate-spin" />
                {scanProgress}%
              </span>
            </>
          ) : (
            'Scan for Changes'
          )}
        </button>
      </div>

      {localChanges.length === 0 ? (
        <p className="py-8 text-center text-sm text-zinc-500 italic">
          No changes detected or scan not run.
        </p>
      ) : (
        <ul className="space-y-1">
          {localChanges.map((change) => (
            <li
              key={change.path}
              className="flex items-center gap-3 rounded-lg bg-zinc-800/30 px-3 py-2"
            >
              <ChangeStatusBadge status={change.status} />
              <span
                className="min-w-0 flex-1 truncate font-mono text-sm text-zinc-200"
                title={change.path}
              >
                {change.path}
              </span>
              <span className="shrink-0 text-xs text-zinc-500">
                {(change.size / 1024).toFixed(1)} KB
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
