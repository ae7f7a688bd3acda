// The launcher's main job: check the mod folder against the community's pack, bring it up
// to date, and follow the back end's progress while it works.
//
// State: `status` ("IDLE" | "CHECKING" | "READY" | "UPDATING"), `plan` (the last update
// plan answered, trimmed after a successful update), `progress` (byte and file counts of
// the last "download-progress" event), `speed` (bytes per second), `syncPhase` (the last
// "sync-phase" payload), `workshopProgress` (the last "workshop-download-progress"
// payload), `error` (text of the last failed check, verification or update),
// `showUpToDate` (the Play page unfolds its list of files that are up to date).
// Actions: checkForUpdates(path), verifyFiles(path), startUpdate(path), initListeners,
// cleanupListeners, clearError, toggleUpToDate, launchGame. None rejects: failures go to `error` and
// a console line with the "[PlayStore]" prefix.
// No timers. Bookkeeping in the state, not for display: the listener count and the unlisten
// functions (the listeners exist while at least one user holds them), the speed sample
// (bytes and time of the last speed computation), and the mod folder the plan, status and
// error were made for: when the settings' `modInstallPath` turns to another folder they are
// dropped (status "IDLE", no plan, no error), and the answer of a check or update still
// running for the old folder no longer counts.
import { create } from 'zustand';
import { invoke, listen, type UnlistenFn } from '../lib/ipc';
import { flushPendingSave, useSettingsStore } from './settingsStore';
import { useToastStore } from './toastStore';

export type PlayStatus = 'IDLE' | 'CHECKING' | 'READY' | 'UPDATING';

/** One file of the server's manifest; sent back unchanged to the update. */
export interface ManifestFile {
  path: string;
  size: number;
  compressed_size: number;
  hash: string;
  url: string;
  modified_at: number | null;
}

export interface FileStatus {
  path: string;
  size: number;
  status: string;
}

export interface WorkshopModInfo {
  id: string;
  name: string;
  size: number;
  subscribed: boolean;
}

export interface UpdatePlan {
  version: string;
  description: string;
  total_size: number;
  files: FileStatus[];
  files_to_download: ManifestFile[];
  files_to_delete: FileStatus[];
  files_up_to_date: FileStatus[];
  workshop_mods: WorkshopModInfo[];
}

export interface DownloadProgress {
  current: number;
  total: number;
  filename: string;
  filesCompleted: number;
  filesTotal: number;
}

export interface SyncPhase {
  phase: string;
  message: string;
  current: number;
  total: number;
  workshopId?: string;
  workshopName?: string;
}

export interface WorkshopProgress {
  workshopId: string;
  name: string;
  bytesDownloaded: number;
  bytesTotal: number;
  percent: number;
  currentMod: number;
  totalMods: number;
}

interface PlayData {
  status: PlayStatus;
  plan: UpdatePlan | null;
  progress: DownloadProgress;
  speed: number;
  syncPhase: SyncPhase;
  workshopProgress: WorkshopProgress | null;
  error: string | null;
  showUpToDate: boolean;
  listenerCount: number;
  unlisteners: UnlistenFn[];
  // Replaced whenever the listeners are released, so a registration still on its way when
  // that happened knows it belongs to a use that has ended. An object, not a counter: one
  // made by `initialState()` never equals one from before.
  listenerUse: object;
  speedSample: { bytes: number; time: number };
  folder: string | null;
  // Replaced when the mod folder changes; a check or update answers only into its own.
  folderUse: object;
}

interface PlayState extends PlayData {
  checkForUpdates: (path: string | null | undefined) => Promise<void>;
  verifyFiles: (path: string | null | undefined) => Promise<void>;
  startUpdate: (path: string | null | undefined) => Promise<void>;
  initListeners: () => void;
  cleanupListeners: () => void;
  clearError: () => void;
  toggleUpToDate: () => void;
  launchGame: () => Promise<void>;
}

/** True when the plan has files to fetch or remove, or a Workshop item to install. */
export function planNeedsWork(plan: UpdatePlan | null): boolean {
  if (!plan) return false;
  return (
    plan.files_to_download.length > 0 ||
    plan.files_to_delete.length > 0 ||
    plan.workshop_mods.some((mod) => !mod.subscribed)
  );
}

// Total 1, not 0: a percentage computed before the first event reads 0.
const initialProgress = (): DownloadProgress => ({
  current: 0,
  total: 1,
  filename: '',
  filesCompleted: 0,
  filesTotal: 0,
});
const initialPhase = (): SyncPhase => ({ phase: 'idle', message: '', current: 0, total: 0 });

const SPEED_WINDOW_MS = 1000;

/** The state of a page that has just started. */
export function initialState(): PlayData {
  return {
    status: 'IDLE',
    plan: null,
    progress: initialProgress(),
    speed: 0,
    syncPhase: initialPhase(),
    workshopProgress: null,
    error: null,
    showUpToDate: false,
    listenerCount: 0,
    unlisteners: [],
    listenerUse: {},
    speedSample: { bytes: 0, time: Date.now() },
    folder: useSettingsStore.getState().settings.modInstallPath,
    folderUse: {},
  };
}

const isNumber = (value: unknown): value is number =>
  typeof value === 'number' && !Number.isNaN(value);
const countOr0 = (value: unknown): number => (isNumber(value) ? value : 0);

export const usePlayStore = create<PlayState>((set, get) => {
  const check = async (cmd: string, what: string, path: string | null | undefined) => {
    const { status } = get();
    // Busy first: a stray call without a path must not make a running update look idle.
    if (status === 'CHECKING' || status === 'UPDATING') return;
    if (!path) {
      set({ status: 'IDLE' });
      return;
    }
    set({ status: 'CHECKING', error: null });
    const generation = get().folderUse;
    try {
      const plan = await invoke<UpdatePlan>(cmd, { installPath: path });
      if (generation !== get().folderUse) return;
      set({ plan, status: planNeedsWork(plan) ? 'IDLE' : 'READY' });
    } catch (reason) {
      console.error(`[PlayStore] ${what} failed:`, reason);
      if (generation !== get().folderUse) return;
      set({ status: 'IDLE', error: String(reason) });
    }
  };

  const onDownloadProgress = (payload: Record<string, unknown> | null) => {
    // The simulated sync shares this event name with a different record; without byte
    // counts there is nothing to show.
    if (!payload || !isNumber(payload.current) || !isNumber(payload.total)) return;
    const now = Date.now();
    let { speed, speedSample } = get();
    const elapsed = now - speedSample.time;
    if (elapsed > SPEED_WINDOW_MS) {
      speed = (payload.current - speedSample.bytes) / (elapsed / 1000);
      speedSample = { bytes: payload.current, time: now };
    }
    set({
      speed,
      speedSample,
      progress: {
        current: payload.current,
        total: payload.total,
        filename: typeof payload.filename === 'string' ? payload.filename : '',
        filesCompleted: countOr0(payload.filesCompleted),
        filesTotal: countOr0(payload.filesTotal),
      },
    });
  };

  const register = <T>(event: string, handler: (payload: T) => void, generation: object) => {
    listen<T>(event, (message) => handler(message.payload))
      .then((unlisten) => {
        if (generation !== get().listenerUse) unlisten();
        else set((state) => ({ unlisteners: [...state.unlisteners, unlisten] }));
      })
      .catch((reason) => console.error(`[PlayStore] Listening to "${event}" failed:`, reason));
  };

  return {
    ...initialState(),

    checkForUpdates: (path) => check('check_for_updates', 'Check', path),
    verifyFiles: (path) => check('verify_installed_files', 'Verify', path),

    startUpdate: async (path) => {
      const plan = get().plan;
      if (!plan || !path) return;
      set({ status: 'UPDATING', error: null, speedSample: { bytes: 0, time: Date.now() } });
      const generation = get().folderUse;
      try {
        await invoke('perform_full_update', {
          installPath: path,
          files: plan.files_to_download,
          filesToDelete: plan.files_to_delete.map((f) => f.path),
          workshopMods: plan.workshop_mods.filter((m) => !m.subscribed),
          // Every id, so the back end keeps the tracked mods the pack still lists.
          allWorkshopModIds: plan.workshop_mods.map((m) => m.id),
        });
        if (generation !== get().folderUse) return;
        set({
          status: 'READY',
          plan: {
            ...plan,
            files: [],
            files_to_download: [],
            files_to_delete: [],
            workshop_mods: plan.workshop_mods.map((m) => ({ ...m, subscribed: true })),
          },
        });
      } catch (reason) {
        console.error('[PlayStore] Update failed:', reason);
        if (generation !== get().folderUse) return;
        set({ status: 'IDLE', error: String(reason) });
      }
    },

    initListeners: () => {
      const listenerCount = get().listenerCount + 1;
      set({ listenerCount });
      if (listenerCount > 1) return;
      const generation = get().listenerUse;
      register<SyncPhase>('sync-phase', (payload) => set({ syncPhase: payload }), generation);
      register<WorkshopProgress>(
        'workshop-download-progress',
        (payload) => set({ workshopProgress: payload }),
        generation,
      );
      register<Record<string, unknown> | null>('download-progress', onDownloadProgress, generation);
    },

    cleanupListeners: () => {
      const listenerCount = get().listenerCount - 1;
      if (listenerCount > 0) {
        set({ listenerCount });
        return;
      }
      const pending = get().unlisteners;
      set({ listenerCount: 0, listenerUse: {}, unlisteners: [] });
      for (const unlisten of pending) unlisten();
    },

    clearError: () => set({ error: null }),
    toggleUpToDate: () => set((state) => ({ showUpToDate: !state.showUpToDate })),

    launchGame: async () => {
      // A name typed or picked just now must reach the settings file before the game reads it.
      await flushPendingSave();
      try {
        await invoke('launch_game');
      } catch (error) {
        console.error('Failed to launch game:', error);
        // Without a usable game folder nothing else on the page would say why nothing started.
        useToastStore.getState().addToast(String(error), 'error');
      }
    },
  };
});

// A plan says what one folder needs: shown for another, it would call that folder up to date.
useSettingsStore.subscribe((state) => {
  const next = state.settings.modInstallPath;
  if (next === usePlayStore.getState().folder) return;
  usePlayStore.setState({ folder: next, folderUse: {}, status: 'IDLE', plan: null, error: null });
});

/** Back to the start of the page's life, listeners released; for tests. */
export function resetPlayStore(): void {
  const { unlisteners } = usePlayStore.getState();
  usePlayStore.setState(initialState());
  for (const unlisten of unlisteners) unlisten();
}
