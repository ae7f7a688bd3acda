// The older sync view's state: one run of the back end's sync commands, shown by the
// Downloads page.
//
// State: `status` ("idle", "checking", "downloading", "paused", "verifying", "complete",
// "error"), `progress` (percent of the bytes, not rounded), `currentFile`,
// `filesCompleted`, `filesTotal`, `bytesDownloaded`, `bytesTotal`, `speedBytesPerSec`,
// `etaSeconds`, `updateAvailable`, `currentVersion`, `latestVersion`, `error` (text of
// the last failure). Kept for the page's life; nothing is saved.
// Actions: checkForUpdates, startSync, pauseSync, resumeSync, verifyFiles,
// initEventListeners, clearError. Every command goes without arguments. None rejects:
// failures end in `status` and `error`.
// No timers. The event subscriptions exist only once `initEventListeners` runs, and
// nothing in the interface runs it, so the sync's events never reach this store.
import { create } from 'zustand';
import { invoke, listen } from '../lib/ipc';

export type LegacySyncStatus =
  'idle' | 'checking' | 'downloading' | 'paused' | 'verifying' | 'complete' | 'error';

/** The payload of "download-progress". */
export interface DownloadProgress {
  status: LegacySyncStatus;
  currentFile: string | null;
  filesCompleted: number;
  filesTotal: number;
  bytesDownloaded: number;
  bytesTotal: number;
  speedBytesPerSec: number;
}

interface UpdateCheck {
  updateAvailable: boolean;
  currentVersion: string | null;
  latestVersion: string | null;
  downloadSize: number;
}

interface VerifyResult {
  verified: boolean;
  filesChecked: number;
  filesOk: number;
  filesCorrupted: string[];
  filesMissing: string[];
}

interface LegacySyncData {
  status: LegacySyncStatus;
  progress: number;
  currentFile: string | null;
  filesCompleted: number;
  filesTotal: number;
  bytesDownloaded: number;
  bytesTotal: number;
  speedBytesPerSec: number;
  etaSeconds: number | null;
  updateAvailable: boolean;
  currentVersion: string | null;
  latestVersion: string | null;
  error: string | null;
}

interface LegacySyncState extends LegacySyncData {
  checkForUpdates: () => Promise<void>;
  startSync: () => Promise<void>;
  pauseSync: () => Promise<void>;
  resumeSync: () => Promise<void>;
  verifyFiles: () => Promise<void>;
  initEventListeners: () => Promise<void>;
  clearError: () => void;
}

/** The state of a page that has just started. */
export function initialState(): LegacySyncData {
  return {
    status: 'idle',
    progress: 0,
    currentFile: null,
    filesCompleted: 0,
    filesTotal: 0,
    bytesDownloaded: 0,
    bytesTotal: 0,
    speedBytesPerSec: 0,
    etaSeconds: null,
    updateAvailable: false,
    currentVersion: null,
    latestVersion: null,
    error: null,
  };
}

// The bridge rejects with the back end's text; only a thrown Error carries its own message.
const failure = (reason: unknown, fixed: string) =>
  reason instanceof Error ? reason.message : fixed;

export const useLegacySyncStore = create<LegacySyncState>((set) => ({
  ...initialState(),

  checkForUpdates: async () => {
    set({ status: 'checking', error: null });
    try {
      const check = await invoke<UpdateCheck>('check_for_updates');
      set({
        status: 'idle',
        updateAvailable: check.updateAvailable,
        currentVersion: check.currentVersion,
        latestVersion: check.latestVersion,
        bytesTotal: check.downloadSize,
      });
    } catch (reason) {
      set({ status: 'error', error: failure(reason, 'Failed to check for updates') });
    }
  },

  startSync: async () => {
    set({ status: 'downloading', error: null, progress: 0 });
    try {
      await invoke('start_sync');
    } catch (reason) {
      set({ status: 'error', error: failure(reason, 'Sync failed') });
    }
  },

  pauseSync: async () => {
    try {
      await invoke('pause_sync');
      set({ status: 'paused' });
    } catch (reason) {
      set({ error: failure(reason, 'Failed to pause') });
    }
  },

  resumeSync: async () => {
    try {
      await invoke('resume_sync');
      set({ status: 'downloading' });
    } catch (reason) {
      set({ error: failure(reason, 'Failed to resume') });
    }
  },

  verifyFiles: async () => {
    set({ status: 'verifying', error: null });
    try {
      const result = await invoke<VerifyResult>('verify_files');
      if (result.verified) {
        set({ status: 'complete', error: null });
      } else {
        const corrupted = result.filesCorrupted?.length ?? 0;
        const missing = result.filesMissing?.length ?? 0;
        set({
          status: 'error',
          error: `Found ${corrupted} corrupted and ${missing} missing files`,
        });
      }
    } catch (reason) {
      set({ status: 'error', error: failure(reason, 'Verification failed') });
    }
  },

  // The unsubscribe handles are dropped: the store lives as long as the page.
  initEventListeners: async () => {
    try {
      await listen<DownloadProgress>('download-progress', ({ payload }) => {
        const { bytesDownloaded, bytesTotal, speedBytesPerSec } = payload;
        set({
          status: payload.status,
          currentFile: payload.currentFile,
          filesCompleted: payload.filesCompleted,
          filesTotal: payload.filesTotal,
          bytesDownloaded,
          bytesTotal,
          speedBytesPerSec,
          progress: bytesTotal > 0 ? (bytesDownloaded / bytesTotal) * 100 : 0,
          etaSeconds:
            speedBytesPerSec > 0
              ? Math.ceil((bytesTotal - bytesDownloaded) / speedBytesPerSec)
              : null,
        });
      });
      await listen('sync-complete', () =>
        set({ status: 'complete', progress: 100, updateAvailable: false }),
      );
      await listen<{ message?: string } | null>('sync-error', ({ payload }) =>
        set({ status: 'error', error: payload?.message ?? null }),
      );
    } catch (reason) {
      console.error('[LegacySyncStore] Failed to listen to the sync events:', reason);
    }
  },

  clearError: () => set({ error: null, status: 'idle' }),
}));
