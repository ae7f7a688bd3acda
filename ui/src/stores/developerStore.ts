// Working state of developer mode: the local changes of the last scan, the Workshop items
// the next release is to include, the live manifest's version and items, the published
// versions, the release form and the progress of a build.
//
// State: `localChanges`, `isScanning`, `scanProgress`; `workshopMods` (the included list),
// `liveWorkshopMods`, `previewMod`, `isQuerying`; `version`, `description`; `isBuilding`,
// `buildProgress`, `buildStatus`, `buildStage`, `uploadSpeed`, `skippedFiles`,
// `currentFile`; `error` (last failed scan, query or build); `liveVersion`,
// `liveTimestamp`; `versionHistory`, `isLoadingHistory`.
// Actions: fetchLiveManifest, fetchVersionHistory, scanChanges (follows "scan-progress"),
// queryWorkshop(id), addWorkshopMod, removeWorkshopMod(id), submitBuild (follows
// "build-progress"), setVersion, setDescription, openWorkshopFolder(id),
// fetchManifest(version). None rejects.
// For the launcher update panel, whose form lives only as long as it is shown:
// openInstallerDialog, readInstallerSignature(path), publishLauncherUpdate(args) (rejects
// with the back end's text), followPublishProgress(onText).
// Timers: none. The state lives as long as the page; nothing is stored anywhere.
import { create } from 'zustand';
import { formatBytes } from '../lib/formatBytes';
import { invoke, listen, type UnlistenFn } from '../lib/ipc';

/** A Workshop item as the included and live lists hold it. */
export interface WorkshopEntry {
  id: string;
  title: string;
  previewUrl: string;
  fileSize: string;
  sizeBytes: number;
  updated: string;
}

export interface LocalChange {
  path: string;
  status: string;
  size: number;
}

export interface VersionHistoryEntry {
  version: string;
  timestamp: string;
  description?: string;
  file_count: number;
  workshop_mod_count: number;
  [key: string]: unknown;
}

export interface ScanProgress {
  current?: number;
  total?: number;
  phase?: string;
}

export interface BuildProgress {
  stage: string;
  step?: string;
  total?: number;
  current?: number;
  skipped?: number;
  filename?: string;
  totalBytes?: number;
  currentBytes?: number;
  speed?: number;
  totalUploaded?: number;
  elapsed?: number;
}

/** The manifest of one published version, as far as its details show it. */
export interface ManifestDetails {
  version?: string;
  description?: string | null;
  files?: { path: string; size: number }[];
  workshop_mods?: {
    id: string;
    title?: string;
    name?: string;
    preview_url?: string;
    previewUrl?: string;
  }[];
}

export interface LauncherRelease {
  version: string;
  notes: string;
  installerPath: string;
  signature: string;
}

interface DeveloperState {
  localChanges: LocalChange[];
  isScanning: boolean;
  scanProgress: number;
  workshopMods: WorkshopEntry[];
  liveWorkshopMods: WorkshopEntry[];
  previewMod: WorkshopEntry | null;
  isQuerying: boolean;
  version: string;
  description: string;
  isBuilding: boolean;
  buildProgress: number;
  buildStatus: string;
  buildStage: string;
  uploadSpeed: number;
  skippedFiles: number;
  currentFile: string;
  error: string | null;
  liveVersion: string | null;
  liveTimestamp: string | null;
  versionHistory: VersionHistoryEntry[];
  isLoadingHistory: boolean;
  fetchLiveManifest: () => Promise<void>;
  fetchVersionHistory: () => Promise<void>;
  scanChanges: () => Promise<void>;
  queryWorkshop: (id: string) => Promise<void>;
  addWorkshopMod: () => void;
  removeWorkshopMod: (id: string) => void;
  submitBuild: () => Promise<void>;
  setVersion: (version: string) => void;
  setDescription: (description: string) => void;
  /** Opens the item's Steam folder; nothing waits for it, and a failure only reaches the console. */
  openWorkshopFolder: (id: string) => void;
  /** The manifest of a published version; null when it could not be had. */
  fetchManifest: (version: string) => Promise<ManifestDetails | null>;
  /** The installer picked; null when the dialog was cancelled. Rejects when it failed. */
  openInstallerDialog: () => Promise<string | null>;
  /** The signature file beside the installer, trimmed; null when there is none. */
  readInstallerSignature: (installerPath: string) => Promise<string | null>;
  publishLauncherUpdate: (release: LauncherRelease) => Promise<void>;
  /** Hands on each progress text of a publish; resolves with the function that stops. */
  followPublishProgress: (onText: (text: string) => void) => Promise<UnlistenFn>;
}

type Data = Omit<
  DeveloperState,
  | 'fetchLiveManifest'
  | 'fetchVersionHistory'
  | 'scanChanges'
  | 'queryWorkshop'
  | 'addWorkshopMod'
  | 'removeWorkshopMod'
  | 'submitBuild'
  | 'setVersion'
  | 'setDescription'
  | 'openWorkshopFolder'
  | 'fetchManifest'
  | 'openInstallerDialog'
  | 'readInstallerSignature'
  | 'publishLauncherUpdate'
  | 'followPublishProgress'
>;

/** The state of a page that has just started. */
export function initialState(): Data {
  return {
    localChanges: [],
    isScanning: false,
    scanProgress: 0,
    workshopMods: [],
    liveWorkshopMods: [],
    previewMod: null,
    isQuerying: false,
    version: '1.0.0',
    description: '',
    isBuilding: false,
    buildProgress: 0,
    buildStatus: '',
    buildStage: '',
    uploadSpeed: 0,
    skippedFiles: 0,
    currentFile: '',
    error: null,
    liveVersion: null,
    liveTimestamp: null,
    versionHistory: [],
    isLoadingHistory: false,
  };
}

type Item = Record<string, unknown>;

const filled = (value: unknown) =>
  value !== undefined && value !== null && value !== '' && value !== 0;

/** One Workshop item of a manifest; the snake_case keys are accepted beside the camelCase ones. */
export function toWorkshopEntry(item: Item): WorkshopEntry {
  const sizeBytes = filled(item.size_bytes)
    ? item.size_bytes
    : filled(item.sizeBytes)
      ? item.sizeBytes
      : 0;
  return {
    id: item.id as string,
    title: item.title as string,
    previewUrl: (filled(item.preview_url) ? item.preview_url : item.previewUrl) as string,
    fileSize: (filled(item.file_size) ? item.file_size : item.fileSize) as string,
    sizeBytes: sizeBytes as number,
    updated: item.updated as string,
  };
}

/** The six keys of a Workshop entry, whatever else the object carries. */
export function pickWorkshopEntry(entry: WorkshopEntry): WorkshopEntry {
  const { id, title, previewUrl, fileSize, sizeBytes, updated } = entry;
  return { id, title, previewUrl, fileSize, sizeBytes, updated };
}

/**
 * The Workshop id text as the JSON number the back end reads, or null when the text is
 * not a whole decimal number that a JavaScript number holds exactly: a rounded id would
 * open another item's folder.
 */
export function workshopIdNumber(id: string): number | null {
  if (!/^[0-9]+$/.test(id)) return null;
  const value = Number(id);
  return Number.isSafeInteger(value) ? value : null;
}

const errorText = (reason: unknown) => (typeof reason === 'string' ? reason : String(reason));

/** Whole percent of `done` in `all`, halves up; the division comes last so halves stay exact. */
const percent = (done: number, all: number) => Math.round((done * 100) / all);

const present = (value: number | undefined): value is number =>
  value !== undefined && value !== null;

/** The keys one "build-progress" event changes. */
export function buildProgressUpdate(event: BuildProgress): Partial<Data> {
  const { stage, step = '' } = event;
  const countsGiven = present(event.total) && event.total !== 0 && present(event.current);
  const bytesGiven =
    present(event.totalBytes) && event.totalBytes !== 0 && present(event.currentBytes);
  const p = countsGiven ? percent(event.current!, event.total!) : 0;
  const q =
    present(event.totalBytes) && event.totalBytes !== 0
      ? percent(event.currentBytes ?? 0, event.totalBytes)
      : 0;
  const uploading = () =>
    `Uploading: ${formatBytes(event.currentBytes ?? 0)} / ${formatBytes(event.totalBytes ?? 0)}`;
  const file = event.filename ?? '';

  switch (stage) {
    case 'init':
      return { buildStage: 'init', buildStatus: step, buildProgress: 0 };
    case 'hashing':
      return countsGiven
        ? {
            buildStage: 'hashing',
            buildStatus: step,
            buildProgress: Math.round(p / 10),
            skippedFiles: event.skipped ?? 0,
          }
        : { buildStage: 'hashing', buildStatus: step };
    case 'compression':
      return countsGiven
        ? {
            buildStage: 'compression',
            buildStatus: step,
            buildProgress: 10 + Math.round((p * 3) / 10),
            currentFile: file,
          }
        : { buildStage: 'compression', buildStatus: step };
    case 'upload':
      if (bytesGiven) {
        return {
          buildStage: 'upload',
          buildStatus: uploading(),
          buildProgress: 40 + Math.round((q * 55) / 100),
          uploadSpeed: event.speed ?? 0,
          currentFile: file,
        };
      }
      return countsGiven
        ? {
            buildStage: 'upload',
            buildStatus: step,
            buildProgress: 40 + Math.round((p * 55) / 100),
            currentFile: file,
          }
        : { buildStage: 'upload', buildStatus: step };
    case 'manifest':
      return { buildStage: 'manifest', buildStatus: step, buildProgress: 95 };
    case 'done':
      return {
        buildStage: 'done',
        buildStatus: `Build complete! Uploaded ${formatBytes(event.totalUploaded ?? 0)} in ${(event.elapsed ?? 0).toFixed(1)}s`,
        buildProgress: 100,
        skippedFiles: event.skipped ?? 0,
      };
    default:
      if (present(event.totalBytes) && event.totalBytes !== 0)
        return { buildStatus: uploading(), buildProgress: q };
      if (countsGiven) return { buildStatus: `${step}: ${file}`, buildProgress: p };
      return {};
  }
}

export const useDeveloperStore = create<DeveloperState>((set, get) => ({
  ...initialState(),

  fetchLiveManifest: async () => {
    try {
      const manifest = await invoke<{ version: string; timestamp: string; workshop_mods?: Item[] }>(
        'get_live_manifest',
      );
      const mapped = (manifest.workshop_mods ?? []).map(toWorkshopEntry);
      // Decided on arrival: a list the developer has edited is never overwritten.
      const seed = get().workshopMods.length === 0 && mapped.length > 0;
      set({
        liveVersion: manifest.version,
        liveTimestamp: manifest.timestamp,
        liveWorkshopMods: mapped,
        ...(seed ? { workshopMods: mapped } : {}),
      });
    } catch (error) {
      console.warn('Could not fetch live manifest:', error);
      set({ liveVersion: 'Unknown', liveTimestamp: null, liveWorkshopMods: [] });
    }
  },

  fetchVersionHistory: async () => {
    set({ isLoadingHistory: true });
    try {
      const answer = await invoke<{ versions?: unknown }>('get_version_history');
      // The list comes from the distribution server as it stands: anything but a list
      // of objects would break the view.
      const versions = Array.isArray(answer?.versions) ? answer.versions : [];
      set({
        versionHistory: versions.filter(
          (v): v is VersionHistoryEntry => typeof v === 'object' && v !== null,
        ),
        isLoadingHistory: false,
      });
    } catch (error) {
      console.warn('Could not fetch version history:', error);
      set({ versionHistory: [], isLoadingHistory: false });
    }
  },

  scanChanges: async () => {
    set({ isScanning: true, scanProgress: 0, error: null });
    let unlisten: UnlistenFn | null = null;
    try {
      unlisten = await listen<ScanProgress>('scan-progress', ({ payload }) => {
        const { phase, current = 0, total = 0 } = payload ?? {};
        if (phase === 'manifest') set({ scanProgress: 0 });
        else if (phase === 'hashing' && total > 0) {
          const value = percent(current, total);
          if (value > get().scanProgress) set({ scanProgress: value });
        } else if (phase === 'done') set({ scanProgress: 100 });
      });
      const changes = await invoke<LocalChange[]>('scan_dev_changes');
      set({ localChanges: changes, isScanning: false, scanProgress: 100 });
    } catch (error) {
      set({ isScanning: false, scanProgress: 0, error: errorText(error) });
    } finally {
      unlisten?.();
    }
  },

  queryWorkshop: async (id) => {
    set({ isQuerying: true, error: null, previewMod: null });
    try {
      const preview = await invoke<WorkshopEntry>('query_workshop_mod', { id });
      set({ previewMod: preview, isQuerying: false });
    } catch {
      set({ isQuerying: false, error: 'Mod not found or Steam API error' });
    }
  },

  addWorkshopMod: () => {
    const { previewMod, workshopMods } = get();
    if (!previewMod || workshopMods.some((m) => m.id === previewMod.id)) return;
    set({ workshopMods: [...workshopMods, pickWorkshopEntry(previewMod)], previewMod: null });
  },

  removeWorkshopMod: (id) => {
    const { workshopMods } = get();
    if (!workshopMods.some((m) => m.id === id)) return;
    set({ workshopMods: workshopMods.filter((m) => m.id !== id) });
  },

  submitBuild: async () => {
    set({
      isBuilding: true,
      buildProgress: 0,
      buildStatus: 'Initializing...',
      buildStage: 'init',
      uploadSpeed: 0,
      skippedFiles: 0,
      currentFile: '',
      error: null,
    });
    let unlisten: UnlistenFn | null = null;
    try {
      unlisten = await listen<BuildProgress>('build-progress', ({ payload }) => {
        if (payload && typeof payload === 'object') set(buildProgressUpdate(payload));
      });
      const { version, description, workshopMods, localChanges } = get();
      await invoke('submit_build', { version, desc: description, workshopMods, localChanges });
      const skipped = get().skippedFiles;
      const message =
        skipped > 0
          ? `Build Released Successfully! (${skipped} unchanged files skipped)`
          : 'Build Released Successfully!';
      set({ isBuilding: false, buildStatus: 'Done!', buildProgress: 100 });
      window.alert(message);
    } catch (error) {
      set({ isBuilding: false, error: errorText(error) });
    } finally {
      unlisten?.();
    }
  },

  setVersion: (version) => set({ version }),
  setDescription: (description) => set({ description }),

  openWorkshopFolder: (id) => {
    const workshopId = workshopIdNumber(id);
    if (workshopId === null) {
      console.warn('Not a Workshop id:', id);
      return;
    }
    invoke('open_workshop_mod_folder', { workshopId }).catch((error) =>
      console.warn('Could not open the Workshop folder:', error),
    );
  },

  fetchManifest: async (version) => {
    try {
      return await invoke<ManifestDetails>('get_manifest_for_version', { version });
    } catch (error) {
      console.warn('Failed to load manifest for version:', version, error);
      return null;
    }
  },

  openInstallerDialog: async () => {
    const path = await invoke('open_file_dialog', {
      title: 'Select NSIS Installer',
      filters: [['Installer', ['exe']]],
    });
    return typeof path === 'string' && path !== '' ? path : null;
  },

  readInstallerSignature: async (installerPath) => {
    try {
      const text = await invoke<unknown>('read_text_file', { path: `${installerPath}.sig` });
      return typeof text === 'string' && text !== '' ? text.trim() : null;
    } catch {
      return null;
    }
  },

  publishLauncherUpdate: async (release) => {
    await invoke('publish_launcher_update', { ...release });
  },

  followPublishProgress: (onText) =>
    listen<unknown>('launcher-publish-progress', ({ payload }) => {
      if (typeof payload === 'string') onText(payload);
    }),
}));
