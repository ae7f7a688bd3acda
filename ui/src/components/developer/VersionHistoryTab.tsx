import { ChevronDown, Clock, LoaderCircle, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { formatBytes } from '../../lib/formatBytes';
import {
  useDeveloperStore,
  type ManifestDetails,
  type VersionHistoryEntry,
} from '../../stores/developerStore';
import { ScrollArea } from '../ScrollArea';
import { WorkshopThumbnail } from './WorkshopThumbnail';

/** A date-time text as "Jan 5, 2025, 02:30 PM" in the local time zone. */
export function formatTimestamp(value: unknown): string {
  try {
    return new Date(value as string).toLocaleString('en-US', {
      month: 'short',
      day: 'numeric',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      hour12: true,
    });
  } catch {
    return String(value);
  }
}

// The version list is the distribution server's own file, passed on as it stands.
const text = (value: unknown) =>
  typeof value === 'string' || typeof value === 'number' ? String(value) : '';

function Details({ manifest }: { manifest: ManifestDetails }) {
  const mods = Array.isArray(manifest.workshop_mods) ? manifest.workshop_mods : [];
  const files = Array.isArray(manifest.files) ? manifest.files : [];
  return (
    <div className="space-y-4">
      {manifest.description && (
        <div>
          <h5 className="mb-1 text-xs font-bold text-zinc-500 uppercase">Patch Notes</h5>
          <p className="text-sm whitespace-pre-wrap text-zinc-300">{manifest.description}</p>
        </div>
      )}
      {mods.length > 0 && (
        <div>
          <h5 className="mb-2 text-xs font-bold text-zinc-500 uppercase">{`Workshop Mods (${mods.length})`}</h5>
          <div className="grid grid-cols-2 gap-2">
            {mods.map((mod, i) => (
              <div
                key={`${mod.id}-${i}`}
                className="flex items-center gap-2 rounded-lg bg-zinc-800/50 p-2"
              >
                <WorkshopThumbnail url={mod.preview_url || mod.previewUrl || ''} />
                <div className="min-w-0">
                  <p className="truncate text-sm text-white">{mod.title || mod.name}</p>
                  <p className="font-mono text-[10px] text-zinc-500">{mod.id}</p>
                </div>
              </div>
            ))}
          </div>
        </div>
      )}
      {files.length > 0 && (
        <div>
          <h5 className="mb-2 text-xs font-bold text-zinc-500 uppercase">{`Files (${files.length})`}</h5>
          <ScrollArea className="max-h-[200px]">
            <ul className="space-y-0.5 pr-2">
              {files.map((file, i) => (
                <li
                  key={`${file.path}-${i}`}
                  className="flex justify-between gap-4 font-mono text-xs"
                >
                  <span className="min-w-0 truncate text-zinc-300" title={file.path}>
                    {file.path}
                  </span>
                  <span className="shrink-0 text-zinc-500">{formatBytes(file.size)}</span>
                </li>
              ))}
            </ul>
          </ScrollArea>
        </div>
      )}
    </div>
  );
}

function VersionEntry({
  entry,
  latest,
  open,
  loading,
  details,
  onToggle,
}: {
  entry: VersionHistoryEntry;
  latest: boolean;
  open: boolean;
  loading: boolean;
  details: ManifestDetails | null;
  onToggle: () => void;
}) {
  const description = text(entry.description);
  return (
    <div
      data-testid="version-entry"
      className="overflow-hidden rounded-xl border border-white/10 bg-zinc-800/30"
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        className="flex w-full items-center gap-4 p-4 text-left hover:bg-white/5"
      >
        <div className="shrink-0">
          <p className="font-mono text-lg font-bold text-white">v{text(entry.version)}</p>
          {latest && (
            <span className="rounded bg-green-500/15 px-1.5 py-0.5 text-[10px] font-bold text-green-400">
              LATEST
            </span>
          )}
        </div>
        <div className="min-w-0 flex-1">
          <p className="text-sm text-zinc-400">{formatTimestamp(entry.timestamp)}</p>
          {description && <p className="truncate text-sm text-zinc-300">{description}</p>}
        </div>
        <div className="flex shrink-0 items-center gap-4 text-xs text-zinc-500">
          <span>{text(entry.file_count)} files</span>
          <span>{text(entry.workshop_mod_count)} mods</span>
          <ChevronDown className={`h-4 w-4 transition-transform ${open ? 'rotate-180' : ''}`} />
        </div>
      </button>
      {open && (
        <div data-testid="version-details" className="border-t border-white/5 p-4">
          {loading ? (
            <div className="flex items-center gap-2 text-sm text-zinc-400">
              <LoaderCircle className="h-4 w-4 animate-spin" />
              Loading manifest...
            </div>
          ) : details ? (
            <Details manifest={details} />
          ) : (
            <p className="text-sm text-zinc-500">Could not load manifest for this version.</p>
          )}
        </div>
      )}
    </div>
  );
}

export function VersionHistoryTab() {
  const versionHistory = useDeveloperStore((s) => s.versionHistory);
  const isLoadingHistory = useDeveloperStore((s) => s.isLoadingHistory);
  const fetchVersionHistory = useDeveloperStore((s) => s.fetchVersionHistory);
  const [openVersion, setOpenVersion] = useState<string | null>(null);
  const [details, setDetails] = useState<ManifestDetails | null>(null);
  const [detailsLoading, setDetailsLoading] = useState(false);
  // Numbers the details requests: only the answer for the entry opened last is shown.
  const request = useRef(0);

  useEffect(() => {
    void fetchVersionHistory();
  }, [fetchVersionHistory]);

  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  const toggle = async (version: string) => {
    const ticket = ++request.current;
    if (openVersion === version) {
      setOpenVersion(null);
      setDetails(null);
      setDetailsLoading(false);
      return;
    }
    setOpenVersion(version);
    setDetails(null);
    setDetailsLoading(true);
    const answer = await useDeveloperStore.getState().fetchManifest(version);
    if (ticket !== request.current) return;
    setDetails(answer);
    setDetailsLoading(false);
  };

  if (isLoadingHistory) {
    return (
      <div className="flex h-64 items-center justify-center gap-2 text-zinc-400">
        <LoaderCircle className="h-5 w-5 animate-spin" />
        Loading version history...
      </div>
    );
  }

  if (versionHistory.length === 0) {
    return (
      <div className="flex h-64 flex-col items-center justify-center gap-2 text-center">
        <Clock className="h-8 w-8 text-zinc-600" />
        <p className="font-bold text-zinc-400">No versions published yet</p>
        <p className="text-sm text-zinc-500">Build and submit your first patch to see it here.</p>
      </div>
    );
  }

  return (
    <div className="space-y-3">
      <div className="flex items-center justify-between">
        <h3 className="font-bold text-white">Published Versions</h3>
        <button
          type="button"
          onClick={() => void fetchVersionHistory()}
          className="flex items-center gap-1 rounded-md bg-zinc-800 px-2 py-1 text-xs text-zinc-300 hover:bg-zinc-700"
        >
          <RefreshCw className="h-3 w-3" />
          Refresh
        </button>
      </div>
      {versionHistory.map((entry, i) => {
        const version = text(entry.version);
        const open = openVersion === version;
        return (
          <VersionEntry
            key={`${version}-${i}`}
            entry={entry}
            latest={i === 0}
            open={open}
            loading={open && detailsLoading}
            details={open ? details : null}
            onToggle={() => void toggle(version)}
          />
        );
      })}
    </div>
  );
}
