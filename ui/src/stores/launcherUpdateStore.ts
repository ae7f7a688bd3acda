// The launcher's own updates, through the shell's updater.
//
// State: `available` (a newer launcher is pending), `version`, `notes`, `checking`,
// `downloading`, `progress` (percent of the package received), `currentVersion`.
// Bookkeeping in the state, not for display: `pending`, the update object of the last
// check that found one; the installation hands it back to the updater.
// Actions: loadCurrentVersion, checkForUpdate(showToast = false), installUpdate.
// None rejects; outcomes are shown by toasts in the current language and console lines.
// No timers.
import { create } from 'zustand';
import { t } from '../i18n';
import { Channel, invoke } from '../lib/ipc';
import { useToastStore } from './toastStore';

/** The update object the updater's check answers. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

interface LauncherUpdateData {
  available: boolean;
  version: string | null;
  notes: string | null;
  checking: boolean;
  downloading: boolean;
  progress: number;
  currentVersion: string | null;
  pending: UpdateHandle | null;
}

interface LauncherUpdateState extends LauncherUpdateData {
  loadCurrentVersion: () => Promise<void>;
  checkForUpdate: (showToast?: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
}

/** The state of a page that has just started. */
export function initialState(): LauncherUpdateData {
  return {
    available: false,
    version: null,
    notes: null,
    checking: false,
    downloading: false,
    progress: 0,
    currentVersion: null,
    pending: null,
  };
}

const toast = (message: string, type: 'success' | 'error' | 'info') =>
  useToastStore.getState().addToast(message, type);

export const useLauncherUpdateStore = create<LauncherUpdateState>((set, get) => ({
  ...initialState(),

  loadCurrentVersion: async () => {
    try {
      const version = await invoke<string>('get_launcher_version');
      set({ currentVersion: version });
    } catch (error) {
      console.error('Failed to get launcher version:', error);
    }
  },

  checkForUpdate: async (showToast = false) => {
    if (get().checking || get().downloading) return;
    set({ checking: true });
    let update: UpdateHandle | null;
    try {
      update = await invoke<UpdateHandle | null>('plugin:updater|check', {});
    } catch (error) {
      console.error('Failed to check for launcher update:', error);
      set({ checking: false });
      if (showToast) toast(t('toast.updateCheckFailed'), 'error');
      return;
    }
    if (update) {
      set({
        pending: update,
        available: true,
        version: update.version,
        notes: update.body ?? null,
        checking: false,
      });
      if (showToast) toast(t('toast.updateAvailable', { version: update.version }), 'success');
    } else {
      set({ pending: null, available: false, version: null, notes: null, checking: false });
      if (showToast) toast(t('toast.upToDate'), 'info');
    }
  },

  installUpdate: async () => {
    const update = get().pending;
    if (!update || get().downloading) return;
    set({ downloading: true, progress: 0 });
    let received = 0;
    let length = 0;
    const channel = new Channel<DownloadEvent>((message) => {
      switch (message?.event) {
        case 'Started':
          length = message.data?.contentLength ?? 0;
          break;
        case 'Progress':
          received += message.data?.chunkLength ?? 0;
          // Halves round up; not clamped, as the updater's own sum is trusted.
          if (length > 0) set({ progress: Math.round((received / length) * 100) });
          break;
        case 'Finished':
          set({ progress: 100 });
          break;
      }
    });
    try {
      await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: update.rid });
    } catch (error) {
      channel.close();
      console.error('Failed to install update:', error);
      toast(t('toast.updateFailed'), 'error');
      set({ downloading: false, progress: 0 });
    }
  },
}));
