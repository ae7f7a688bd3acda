// The interface's one copy of the player's settings, and the two flags that gate the
// interface: the legal agreements accepted, developer mode unlocked.
//
// State: `settings` (the settings record as last loaded, edited or saved), `isLoading`,
// `isSaving`, `error` ("Failed to load settings" / "Failed to save settings", never
// cleared), `devModeUnlocked`, `tosAccepted` (kept equal to `settings.tosAccepted`).
// Actions: loadSettings, saveSettings(partial), setSetting(key, value),
// browseForFolder(kind), unlockDevMode(password), lockDevMode, acceptTOS, revokeTOS,
// scanProfiles (the game's profile names, for the character name; null when the scan
// failed).
// None rejects: failures end in `error`, a toast or a console line.
// Timer: one save timer for all keys, kept in the state (`saveTimer`); `setSetting`
// (re)arms it for 600 ms, and when it fires the whole record is saved. `flushPendingSave`
// runs a pending timer's save at once (before the game starts or the launcher closes).
//
// Edits not yet saved survive answers that arrive meanwhile: a load answer, or the
// answer of a save that was sent before the edit, keeps them on top of its record.
import { create } from 'zustand';
import { t } from '../i18n';
import { invoke } from '../lib/ipc';
import { useToastStore } from './toastStore';

/** The settings record in its IPC form (camelCase keys). */
export interface Settings {
  armaPath: string | null;
  modInstallPath: string | null;
  maxDownloadSpeed: number;
  parallelDownloads: number;
  autoLaunch: boolean;
  notificationsEnabled: boolean;
  checkUpdatesOnStartup: boolean;
  closeOnLaunch: boolean;
  theme: string;
  lastNewsTab: string | null;
  tosAccepted: boolean;
  language: string;
  characterName: string;
  multithreadingEnabled: boolean;
  devModePath: string | null;
  launchParams: string;
  armaFixedLaunchArgs: string;
  launcherAutoUpdate: boolean;
  devPasswordHash?: string;
  [key: string]: unknown;
}

export type FolderKind = 'arma' | 'mods' | 'devMode';

export const SAVE_DELAY_MS = 600;

export function initialSettings(): Settings {
  return {
    armaPath: null,
    modInstallPath: null,
    maxDownloadSpeed: 0,
    parallelDownloads: 8,
    autoLaunch: false,
    notificationsEnabled: true,
    checkUpdatesOnStartup: true,
    closeOnLaunch: false,
    theme: 'dark',
    lastNewsTab: null,
    tosAccepted: false,
    language: 'en',
    characterName: 'Max Mustermann',
    multithreadingEnabled: true,
    devModePath: null,
    launchParams: '',
    armaFixedLaunchArgs: '',
    launcherAutoUpdate: true,
  };
}

interface SettingsData {
  settings: Settings;
  isLoading: boolean;
  isSaving: boolean;
  error: string | null;
  devModeUnlocked: boolean;
  tosAccepted: boolean;
  saveTimer: ReturnType<typeof setTimeout> | null;
  // Values set by `setSetting` that no answered save holds yet, by key.
  unsaved: Partial<Settings>;
}

interface SettingsState extends SettingsData {
  loadSettings: () => Promise<void>;
  saveSettings: (partial?: Partial<Settings>) => Promise<void>;
  setSetting: (key: string, value: unknown) => void;
  browseForFolder: (kind: FolderKind) => Promise<void>;
  unlockDevMode: (password: string) => Promise<boolean>;
  lockDevMode: () => void;
  acceptTOS: () => Promise<void>;
  revokeTOS: () => Promise<void>;
  scanProfiles: () => Promise<string[] | null>;
}

const FOLDER_SETTING: Record<FolderKind, keyof Settings> = {
  arma: 'armaPath',
  mods: 'modInstallPath',
  devMode: 'devModePath',
};

/** The state of a page that has just started. */
export function initialState(): SettingsData {
  return {
    settings: initialSettings(),
    isLoading: false,
    isSaving: false,
    error: null,
    devModeUnlocked: false,
    tosAccepted: false,
    saveTimer: null,
    unsaved: {},
  };
}

const withUnsaved = (record: Settings, unsaved: Partial<Settings>): Settings => ({
  ...record,
  ...unsaved,
});

export const useSettingsStore = create<SettingsState>((set, get) => ({
  ...initialState(),

  loadSettings: async () => {
    set({ isLoading: true });
    try {
      const record = await invoke<Settings>('get_settings');
      set({
        settings: withUnsaved(record, get().unsaved),
        tosAccepted: record.tosAccepted,
        isLoading: false,
      });
    } catch {
      set({ isLoading: false, error: 'Failed to load settings' });
    }
  },

  saveSettings: async (partial = {}) => {
    set({ isSaving: true });
    const merged: Settings = { ...get().settings, ...partial };
    try {
      await invoke('save_settings', { settings: merged });
      const unsaved = Object.fromEntries(
        Object.entries(get().unsaved).filter(([key, value]) => !Object.is(merged[key], value)),
      );
      set({ settings: withUnsaved(merged, unsaved), unsaved, isSaving: false });
      useToastStore.getState().addToast(t('toast.settingsSaved'), 'success');
    } catch {
      set({ isSaving: false, error: 'Failed to save settings' });
      useToastStore.getState().addToast(t('toast.settingsError'), 'error');
    }
  },

  setSetting: (key, value) => {
    const { saveTimer } = get();
    if (saveTimer !== null) clearTimeout(saveTimer);
    const timer = setTimeout(() => {
      set({ saveTimer: null });
      void get().saveSettings({});
    }, SAVE_DELAY_MS);
    set((state) => ({
      settings: { ...state.settings, [key]: value },
      unsaved: { ...state.unsaved, [key]: value },
      saveTimer: timer,
    }));
  },

  browseForFolder: async (kind) => {
    console.log(`[SettingsStore] Requesting dialog for ${kind}...`);
    let path: unknown;
    try {
      path = await invoke('open_folder_dialog', { title: `Select ${kind} folder` });
    } catch (error) {
      console.error('[SettingsStore] Dialog error:', error);
      return;
    }
    console.log('[SettingsStore] Received path:', path);
    if (typeof path !== 'string' || path === '') {
      console.warn('[SettingsStore] No path selected or path was null');
      return;
    }
    console.log('[SettingsStore] Updating setting...');
    const key = FOLDER_SETTING[kind];
    if (key) get().setSetting(key as string, path);
    await get().saveSettings({});
    console.log('[SettingsStore] Settings saved.');
  },

  unlockDevMode: async (password) => {
    try {
      const ok = await invoke('verify_dev_password', { password });
      if (ok) {
        set({ devModeUnlocked: true });
        console.log('[SettingsStore] Dev mode unlocked');
        return true;
      }
      return false;
    } catch (error) {
      console.error('[SettingsStore] Failed to verify dev password:', error);
      return false;
    }
  },

  lockDevMode: () => {
    set({ devModeUnlocked: false });
    console.log('[SettingsStore] Dev mode locked');
  },

  acceptTOS: async () => {
    try {
      await invoke('accept_tos');
      set((state) => ({ tosAccepted: true, settings: { ...state.settings, tosAccepted: true } }));
    } catch (error) {
      console.error('Failed to accept TOS', error);
    }
  },

  revokeTOS: async () => {
    try {
      await invoke('revoke_tos');
      set((state) => ({ tosAccepted: false, settings: { ...state.settings, tosAccepted: false } }));
    } catch (error) {
      console.error('Failed to revoke TOS', error);
    }
  },

  scanProfiles: async () => {
    try {
      return await invoke<string[]>('scan_arma_profiles');
    } catch (error) {
      console.error('Failed to scan profiles:', error);
      return null;
    }
  },
}));

/** Runs the pending delayed save now, if there is one, and waits for it. */
export async function flushPendingSave(): Promise<void> {
  const { saveTimer } = useSettingsStore.getState();
  if (saveTimer === null) return;
  clearTimeout(saveTimer);
  useSettingsStore.setState({ saveTimer: null });
  await useSettingsStore.getState().saveSettings({});
}

/** Ends the launcher, after a pending delayed save has been written. */
export async function closeApp(): Promise<void> {
  await flushPendingSave();
  await invoke('close_app').catch((error) => console.error('close_app failed:', error));
}

/** Back to the start of the page's life, the pending save dropped; for tests. */
export function resetSettingsStore(): void {
  const { saveTimer } = useSettingsStore.getState();
  if (saveTimer !== null) clearTimeout(saveTimer);
  useSettingsStore.setState(initialState());
}
