import { useLegacySyncStore, type LegacySyncStatus } from '../stores/legacySyncStore';

function statusLine(status: LegacySyncStatus): string {
  if (status === 'idle') return 'Ready to sync';
  if (status === 'downloading') return 'Downloading updates...';
  return status;
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg bg-zinc-800/50 p-4">
      <p className="text-xs font-medium tracking-wider text-zinc-400 uppercase">{label}</p>
      <p className="mt-1 text-lg font-bold">{value}</p>
    </div>
  );
}

// Shows status words only: the sync's events are not followed here, and neither the
// error text nor the versions are shown.
export function DownloadsPage() {
  const status = useLegacySyncStore((s) => s.status);
  const progress = useLegacySyncStore((s) => s.progress);
  const currentFile = useLegacySyncStore((s) => s.currentFile);
  const speed = useLegacySyncStore((s) => s.speedBytesPerSec);
  const startSync = useLegacySyncStore((s) => s.startSync);
  const pauseSync = useLegacySyncStore((s) => s.pauseSync);
  const downloading = status === 'downloading';

  return (
    <section className="space-y-6">
      <div className="flex items-center justify-between gap-4">
        <div>
          <h2 className="text-3xl font-bold tracking-tight">Mod Management</h2>
          <p className="mt-1 text-zinc-400">Ensure your game files are up to date</p>
        </div>
        {downloading ? (
          <button
            type="button"
            onClick={() => void pauseSync()}
            className="rounded-lg bg-yellow-500 px-6 py-3 font-bold text-black transition-colors hover:bg-yellow-400"
          >
            Pause
          </button>
        ) : (
          <button
            type="button"
            onClick={() => void startSync()}
            className="rounded-lg bg-red-600 px-6 py-3 font-bold text-white transition-colors hover:bg-red-700"
          >
            Check for Updates
          </button>
        )}
      </div>

      <div className="space-y-6 rounded-xl border border-white/5 bg-zinc-900 p-6">
        <div className="flex items-end justify-between gap-4">
          <div className="min-w-0">
            <p data-testid="sync-status" className="text-lg font-semibold">
              {statusLine(status)}
            </p>
            <p data-testid="sync-file" className="truncate text-sm text-zinc-400">
              {currentFile || 'Waiting for user...'}
            </p>
          </div>
          <p data-testid="sync-percent" className="text-2xl font-bold">
            {Math.round(progress)}%
          </p>
        </div>

        <div className="h-3 w-full overflow-hidden rounded-full bg-zinc-800">
          <div
            data-testid="sync-bar"
            className="relative h-full bg-linear-to-r from-blue-500 to-cyan-400 transition-all duration-300"
            style={{ width: `${progress}%` }}
          >
            {downloading && (
              <div data-testid="sync-bar-overlay" className="absolute inset-0 bg-white/20" />
            )}
          </div>
        </div>

        <div className="grid grid-cols-3 gap-4">
          <Figure label="Download Speed" value={`${(speed / 1024 / 1024).toFixed(1)} MB/s`} />
          <Figure label="Time Remaining" value="--:--" />
          <Figure label="Files Verified" value="0 / 0" />
        </div>
      </div>
    </section>
  );
}
