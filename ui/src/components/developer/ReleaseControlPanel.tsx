import { useEffect } from 'react';
import { formatBytes } from '../../lib/formatBytes';
import { useDeveloperStore } from '../../stores/developerStore';
import { ScrollArea } from '../ScrollArea';
import { summarize } from './releaseSummary';

interface SectionProps {
  heading: string;
  colour: string;
  symbol: string;
  rows: string[];
  struck?: boolean;
}

function Section({ heading, colour, symbol, rows, struck = false }: SectionProps) {
  if (rows.length === 0) return null;
  return (
    <div data-testid="summary-section" className="space-y-1">
      <div className={`flex justify-between text-[10px] font-bold uppercase ${colour}`}>
        <span>{heading}</span>
        <span>{rows.length}</span>
      </div>
      {rows.map((row, i) => (
        <div key={`${row}-${i}`} className="flex items-center gap-2 font-mono text-xs">
          <span className={colour}>{symbol}</span>
          <span
            className={`min-w-0 truncate text-zinc-300 ${struck ? 'line-through' : ''}`}
            title={row}
          >
            {row}
          </span>
        </div>
      ))}
    </div>
  );
}

export function ReleaseControlPanel() {
  const version = useDeveloperStore((s) => s.version);
  const description = useDeveloperStore((s) => s.description);
  const isBuilding = useDeveloperStore((s) => s.isBuilding);
  const localChanges = useDeveloperStore((s) => s.localChanges);
  const workshopMods = useDeveloperStore((s) => s.workshopMods);
  const buildProgress = useDeveloperStore((s) => s.buildProgress);
  const buildStatus = useDeveloperStore((s) => s.buildStatus);
  const liveVersion = useDeveloperStore((s) => s.liveVersion);
  const liveWorkshopMods = useDeveloperStore((s) => s.liveWorkshopMods);
  const setVersion = useDeveloperStore((s) => s.setVersion);
  const setDescription = useDeveloperStore((s) => s.setDescription);
  const submitBuild = useDeveloperStore((s) => s.submitBuild);
  const fetchLiveManifest = useDeveloperStore((s) => s.fetchLiveManifest);

  useEffect(() => {
    void fetchLiveManifest();
  }, [fetchLiveManifest]);

  const summary = summarize(localChanges, workshopMods, liveWorkshopMods);
  const ws = (title: string) => `[WS] ${title}`;
  const path = (c: { path: string }) => c.path;

  return (
    <div
      data-testid="release-panel"
      className="flex h-full w-80 shrink-0 flex-col rounded-2xl border border-white/5 bg-zinc-900 p-5"
    >
      <div className="mb-4 flex items-start justify-between">
        <h3 className="text-lg font-bold text-white">Release Control</h3>
        <div className="text-right">
          <p className="text-[10px] text-zinc-500 uppercase">Live</p>
          <p
            data-testid="live-version"
            className={`font-mono text-sm font-bold ${liveVersion ? 'text-green-400' : 'text-zinc-500'}`}
          >
            v{liveVersion || '---'}
          </p>
        </div>
      </div>

      <label
        className="mb-1 block text-xs font-bold text-zinc-400 uppercase"
        htmlFor="release-version"
      >
        Target Version
      </label>
      <div className="relative mb-4">
        <input
          id="release-version"
          type="text"
          value={version}
          onChange={(e) => setVersion(e.target.value)}
          placeholder="e.g. 1.0.1"
          className="w-full rounded-lg border border-white/10 bg-zinc-800 px-3 py-2 font-mono text-sm text-white placeholder-zinc-500 focus:border-blue-500 focus:outline-none"
        />
        {liveVersion && version === liveVersion && (
          <span className="absolute top-1/2 right-2 -translate-y-1/2 animate-pulse rounded bg-yellow-500/15 px-1.5 py-0.5 text-[10px] font-bold text-yellow-400">
            Same as Live
          </span>
        )}
      </div>

      <label
        className="mb-1 block text-xs font-bold text-zinc-400 uppercase"
        htmlFor="release-notes"
      >
        Patch Notes
      </label>
      <textarea
        id="release-notes"
        rows={4}
        value={description}
        onChange={(e) => setDescription(e.target.value)}
        placeholder="Brief description of changes..."
        className="mb-4 w-full resize-none rounded-lg border border-white/10 bg-zinc-800 px-3 py-2 text-sm text-white placeholder-zinc-500 focus:border-blue-500 focus:outline-none"
      />

      <div className="mb-4 min-h-0 flex-1 rounded-lg border border-white/5 bg-zinc-950/50 p-3">
        <div className="mb-2 flex justify-between text-xs font-bold text-zinc-400">
          <span>Change Summary</span>
          <span data-testid="total-size">{formatBytes(summary.totalSize)}</span>
        </div>
        <ScrollArea className="max-h-[200px]">
          <div className="space-y-3 pr-2">
            {summary.changeCount === 0 && (
              <p className="text-xs text-zinc-500 italic">No changes staged</p>
            )}
            <Section
              heading="Workshop Added"
              colour="text-green-400"
              symbol="+"
              rows={summary.workshopAdded.map((m) => ws(m.title))}
            />
            <Section
              heading="Workshop Removed"
              colour="text-red-400"
              symbol="-"
              rows={summary.workshopRemoved.map((m) => ws(m.title))}
              struck
            />
            <Section
              heading="Workshop Unchanged"
              colour="text-zinc-500"
              symbol="="
              rows={summary.workshopUnchanged.map((m) => ws(m.title))}
            />
            <Section
              heading="Files Added"
              colour="text-green-400"
              symbol="+"
              rows={summary.filesAdded.map(path)}
            />
            <Section
              heading="Files Modified"
              colour="text-yellow-400"
              symbol="~"
              rows={summary.filesModified.map(path)}
            />
            <Section
              heading="Files Deleted"
              colour="text-red-400"
              symbol="-"
              rows={summary.filesDeleted.map(path)}
              struck
            />
          </div>
        </ScrollArea>
      </div>

      <div className="border-t border-white/5 pt-4">
        {isBuilding ? (
          <div data-testid="build-progress" className="space-y-2">
            <div className="flex justify-between text-xs font-bold">
              <span className="animate-pulse text-blue-400">Processing Build</span>
              <span className="text-blue-400">{buildProgress}%</span>
            </div>
            <div className="h-2 w-full overflow-hidden rounded-full bg-zinc-800">
              <div
                className="h-full bg-blue-500 transition-[width] duration-300"
                style={{ width: `${buildProgress}%` }}
              />
            </div>
            <p className="truncate font-mono text-[10px] text-zinc-400">{buildStatus}</p>
          </div>
        ) : (
          <button
            type="button"
            disabled={summary.changeCount === 0}
            onClick={() => void submitBuild()}
            className="w-full rounded-lg bg-blue-600 py-3 text-sm font-bold text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:bg-zinc-800 disabled:text-zinc-500"
          >
            SUBMIT PATCH
          </button>
        )}
      </div>
    </div>
  );
}
