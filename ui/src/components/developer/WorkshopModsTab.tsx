import { Check, FolderOpen, ImageIcon, Plus, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ScrollArea } from '../ScrollArea';
import {
  pickWorkshopEntry,
  useDeveloperStore,
  type WorkshopEntry,
} from '../../stores/developerStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { WorkshopThumbnail } from './WorkshopThumbnail';

/** Puts a removed live item back at the end of the included list, unless it is there already. */
function restore(entry: WorkshopEntry): void {
  useDeveloperStore.setState((s) =>
    s.workshopMods.some((m) => m.id === entry.id)
      ? {}
      : { workshopMods: [...s.workshopMods, pickWorkshopEntry(entry)] },
  );
}

function IdChip({ id }: { id: string }) {
  return (
    <span className="rounded bg-zinc-800 px-1.5 py-0.5 font-mono text-[10px] text-zinc-400">
      {id}
    </span>
  );
}

function PreviewCard({
  mod,
  live,
  added,
  unlocked,
}: {
  mod: WorkshopEntry;
  live: boolean;
  added: boolean;
  unlocked: boolean;
}) {
  const addWorkshopMod = useDeveloperStore((s) => s.addWorkshopMod);
  // Kept per preview, so every new preview gets a fresh try at its image.
  const [failedFor, setFailedFor] = useState<WorkshopEntry | null>(null);
  const showImage = Boolean(mod.previewUrl) && failedFor !== mod;

  return (
    <div data-testid="preview-card" className="rounded-xl border border-white/5 bg-zinc-800/50 p-4">
      <div className="flex gap-4">
        <div className="flex h-24 w-24 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-zinc-900">
          {showImage ? (
            <img
              src={mod.previewUrl}
              alt=""
              className="h-full w-full object-cover"
              onError={() => setFailedFor(mod)}
            />
          ) : (
            <div className="flex flex-col items-center gap-1 text-zinc-600">
              <ImageIcon className="h-6 w-6" />
              <span className="text-[10px] font-bold">NO IMG</span>
            </div>
          )}
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="text-xs font-bold text-zinc-500 uppercase">Preview</span>
            {live && (
              <span className="rounded bg-green-500/15 px-1.5 py-0.5 text-[10px] font-bold text-green-400">
                Already Live
              </span>
            )}
          </div>
          <h4 className="truncate text-lg font-bold text-white">{mod.title}</h4>
          <p className="text-sm text-zinc-400">{`Size: ${mod.fileSize} • Updated: ${mod.updated}`}</p>
        </div>
      </div>
      <div className="mt-4 flex gap-2">
        {added ? (
          <button
            type="button"
            disabled
            className="flex items-center gap-2 rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-zinc-400"
          >
            <Check className="h-4 w-4" />
            Already Added
          </button>
        ) : (
          <button
            type="button"
            onClick={addWorkshopMod}
            className="flex items-center gap-2 rounded-lg bg-green-600 px-4 py-2 text-sm font-bold text-white hover:bg-green-500"
          >
            <Plus className="h-4 w-4" />
            Add to Manifest
          </button>
        )}
        {unlocked && (
          <button
            type="button"
            title="Show in folder"
            onClick={() => useDeveloperStore.getState().openWorkshopFolder(mod.id)}
            className="flex items-center gap-2 rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-white hover:bg-zinc-600"
          >
            <FolderOpen className="h-4 w-4" />
            Show in Folder
          </button>
        )}
      </div>
    </div>
  );
}

export function WorkshopModsTab() {
  const previewMod = useDeveloperStore((s) => s.previewMod);
  const isQuerying = useDeveloperStore((s) => s.isQuerying);
  const workshopMods = useDeveloperStore((s) => s.workshopMods);
  const liveWorkshopMods = useDeveloperStore((s) => s.liveWorkshopMods);
  const error = useDeveloperStore((s) => s.error);
  const queryWorkshop = useDeveloperStore((s) => s.queryWorkshop);
  const removeWorkshopMod = useDeveloperStore((s) => s.removeWorkshopMod);
  const fetchLiveManifest = useDeveloperStore((s) => s.fetchLiveManifest);
  const devModeUnlocked = useSettingsStore((s) => s.devModeUnlocked);
  const [idText, setIdText] = useState('');

  useEffect(() => {
    void fetchLiveManifest();
  }, [fetchLiveManifest]);

  const includedIds = new Set(workshopMods.map((m) => m.id));
  const liveIds = new Set(liveWorkshopMods.map((m) => m.id));
  const alreadyAdded = previewMod !== null && includedIds.has(previewMod.id);
  const removedFromLive = liveWorkshopMods.filter((m) => !includedIds.has(m.id));

  return (
    <div className="space-y-6">
      <div className="flex gap-2">
        <input
          type="text"
          value={idText}
          onChange={(e) => setIdText(e.target.value)}
          placeholder="Enter Steam Workshop ID (e.g. 3157163173)"
          className="min-w-0 flex-1 rounded-lg border border-white/10 bg-zinc-800 px-4 py-2 text-sm text-white placeholder-zinc-500 focus:border-blue-500 focus:outline-none"
        />
        <button
          type="button"
          disabled={isQuerying}
          onClick={() => void queryWorkshop(idText)}
          className="rounded-lg bg-blue-600 px-6 py-2 text-sm font-bold text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {isQuerying ? '...' : 'Query'}
        </button>
      </div>

      {error && (
        <div
          role="alert"
          className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-400"
        >
          {error}
        </div>
      )}

      {previewMod && (
        <PreviewCard
          mod={previewMod}
          live={liveIds.has(previewMod.id)}
          added={alreadyAdded}
          unlocked={devModeUnlocked}
        />
      )}

      {removedFromLive.length > 0 && (
        <section data-testid="removed-section" className="space-y-2">
          <div className="flex items-center justify-between">
            <h4 className="text-sm font-bold text-red-400">Removed from Live</h4>
            <span className="text-xs text-red-400/70">{removedFromLive.length} items</span>
          </div>
          {removedFromLive.map((mod) => (
            <div
              key={mod.id}
              data-testid="removed-row"
              className="flex items-center gap-3 rounded-lg border border-red-500/20 bg-red-500/5 p-2"
            >
              <WorkshopThumbnail url={mod.previewUrl} />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm text-zinc-400 line-through" title={mod.title}>
                  {mod.title}
                </p>
                <div className="flex items-center gap-2">
                  <IdChip id={mod.id} />
                  <span className="text-[10px] text-red-400">Will be removed</span>
                </div>
              </div>
              <button
                type="button"
                title="Re-add to manifest"
                onClick={() => restore(mod)}
                className="flex items-center gap-1 rounded-md bg-zinc-700 px-3 py-1 text-xs font-bold text-white hover:bg-zinc-600"
              >
                <RotateCcw className="h-3 w-3" />
                Restore
              </button>
            </div>
          ))}
        </section>
      )}

      <section data-testid="included-section" className="space-y-2">
        <div className="flex items-center justify-between">
          <h4 className="text-sm font-bold text-zinc-400">Included Workshop Mods</h4>
          <span className="text-xs text-zinc-500">{workshopMods.length} items</span>
        </div>
        <ScrollArea className="max-h-[400px]">
          {workshopMods.length === 0 ? (
            <p className="rounded-lg border border-dashed border-white/10 p-6 text-center text-sm text-zinc-500 italic">
              No workshop mods added yet.
            </p>
          ) : (
            <div className="space-y-1 pr-2">
              {workshopMods.map((mod) => (
                <div
                  key={mod.id}
                  data-testid="included-row"
                  className="group flex items-center gap-3 rounded-lg bg-zinc-800/30 p-2 hover:bg-zinc-800/60"
                >
                  <WorkshopThumbnail url={mod.previewUrl} />
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <p className="truncate text-sm text-white" title={mod.title}>
                        {mod.title}
                      </p>
                      {liveIds.has(mod.id) && (
                        <span className="rounded bg-green-500/15 px-1.5 py-0.5 text-[10px] font-bold text-green-400">
                          LIVE
                        </span>
                      )}
                    </div>
                    <div className="flex items-center gap-2">
                      <IdChip id={mod.id} />
                      {mod.fileSize && (
                        <span className="text-[10px] text-zinc-500">{mod.fileSize}</span>
                      )}
                    </div>
                  </div>
                  <div className="flex gap-1 opacity-0 transition-opacity group-hover:opacity-100">
                    {devModeUnlocked && (
                      <button
                        type="button"
                        title="Show in folder"
                        onClick={() => useDeveloperStore.getState().openWorkshopFolder(mod.id)}
                        className="rounded-md p-1.5 text-zinc-400 hover:bg-white/10 hover:text-white"
                      >
                        <FolderOpen className="h-4 w-4" />
                      </button>
                    )}
                    <button
                      type="button"
                      title="Remove from manifest"
                      onClick={() => removeWorkshopMod(mod.id)}
                      className="rounded-md p-1.5 text-zinc-400 hover:bg-red-500/20 hover:text-red-400"
                    >
                      <Trash2 className="h-4 w-4" />
                    </button>
                  </div>
                </div>
              ))}
            </div>
          )}
        </ScrollArea>
      </section>
    </div>
  );
}
