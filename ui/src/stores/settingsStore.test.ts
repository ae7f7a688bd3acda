import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import {
  flushPendingSave,
  initialSettings,
  resetSettingsStore,
  useSettingsStore,
  type Settings,
} from './settingsStore';
import { initialState as initialToastState, useToastStore } from './toastStore';

const store = () => useSettingsStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.message, t.type]);
const stored = (over: Partial<Settings> = {}): Settings => ({
  ...initialSettings(),
  armaFixedLaunchArgs: '-noSplash',
  ...over,
});

let backend: FakeBackend;
let saved: Settings[];

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsStore();
  useToastStore.setState(initialToastState());
  saved = [];
  backend = new FakeBackend({
    get_settings: () => stored(),
    save_settings: (args) => {
      saved.push(args.settings as Settings);
      return null;
    },
  });
});

afterEach(() => {
  backend.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SettingsStore', () => {
  it('starts with the default record until the settings arrive, then holds what came', async () => {
    expect(store().settings).toMatchObject({
      characterName: 'Max Mustermann',
      theme: 'dark',
      language: 'en',
    });
    expect(store().settings).not.toHaveProperty('devPasswordHash');
    expect(store().tosAccepted).toBe(false);

    backend.on('get_settings', () => stored({ tosAccepted: true, devPasswordHash: 'h' }));
    const load = store().loadSettings();
    expect(store().isLoading).toBe(true);
    await load;
    expect(store()).toMatchObject({ isLoading: false, tosAccepted: true });
    expect(store().settings.devPasswordHash).toBe('h');

    await store().saveSettings({});
    expect(saved[0]).toEqual(stored({ tosAccepted: true, devPasswordHash: 'h' }));
  });

  it('a failed load keeps the record and sets the error', async () => {
    backend.on('get_settings', () => {
      throw new Refusal('IO Error: denied');
    });
    await store().loadSettings();
    expect(store()).toMatchObject({
      isLoading: false,
      error: 'Failed to load settings',
      tosAccepted: false,
    });
    expect(store().settings).toEqual(initialSettings());
  });

  it.each([
    [200, 1],
    [700, 3],
  ])('edits %d ms apart give %d saves, each 600 ms after its last edit', async (gap, saves) => {
    await store().loadSettings();
    store().setSetting('characterName', 'Anna Berg');
    await vi.advanceTimersByTimeAsync(gap);
    store().setSetting('launchParams', '-window');
    await vi.advanceTimersByTimeAsync(gap);
    store().setSetting('maxDownloadSpeed', 50);
    await vi.advanceTimersByTimeAsync(599);
    expect(saved).toHaveLength(saves - 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toHaveLength(saves);
    expect(saved.at(-1)).toMatchObject({
      characterName: 'Anna Berg',
      launchParams: '-window',
      maxDownloadSpeed: 50,
    });
    expect(toasts()).toEqual(Array(saves).fill(['Settings saved', 'success']));
  });

  it('a failed save keeps the edits, sets the error and shows the error toast', async () => {
    backend.on('save_settings', () => {
      throw new Refusal('invalid args `settings` for command `save_settings`: bad');
    });
    store().setSetting('maxDownloadSpeed', -1);
    await vi.advanceTimersByTimeAsync(600);
    expect(store().settings.maxDownloadSpeed).toBe(-1);
    expect(store()).toMatchObject({ isSaving: false, error: 'Failed to save settings' });
    expect(toasts()).toEqual([['Failed to save settings', 'error']]);

    // An explicit partial save that fails does not apply its keys.
    await store().saveSettings({ launchParams: '-x' });
    expect(store().settings.launchParams).toBe('');
  });

  it('an answer that arrives after an edit does not undo the edit', async () => {
    const load = backend.defer('get_settings');
    const loading = store().loadSettings();
    store().setSetting('characterName', 'Anna Berg');
    load.resolve(stored({ tosAccepted: true, characterName: 'Old Name' }));
    await loading;
    expect(store().settings.characterName).toBe('Anna Berg');
    expect(store().tosAccepted).toBe(true);

    // A save sent before the next edit answers after it: the edit stays, and is saved next.
    await vi.advanceTimersByTimeAsync(600);
    const save = backend.defer('save_settings');
    const saving = store().saveSettings({});
    store().setSetting('characterName', 'Carl Dorn');
    save.resolve(null);
    await saving;
    expect(store().settings.characterName).toBe('Carl Dorn');
    backend.on('save_settings', (args) => void saved.push(args.settings as Settings));
    await flushPendingSave();
    expect(saved.at(-1)?.characterName).toBe('Carl Dorn');
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.callsOf('save_settings')).toHaveLength(3);
  });

  it('a chosen mods folder is saved at once and again by the delayed save', async () => {
    backend.on('open_folder_dialog', () => '/home/p/mods');
    await store().browseForFolder('mods');
    expect(backend.callsOf('open_folder_dialog')[0].args).toEqual({ title: 'Select mods folder' });
    expect(saved.map((s) => s.modInstallPath)).toEqual(['/home/p/mods']);
    await vi.advanceTimersByTimeAsync(600);
    expect(saved.map((s) => s.modInstallPath)).toEqual(['/home/p/mods', '/home/p/mods']);
    expect(toasts()).toEqual([
      ['Settings saved', 'success'],
      ['Settings saved', 'success'],
    ]);
  });

  it('a cancelled or failed dialog changes nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('open_folder_dialog', () => null);
    await store().browseForFolder('arma');
    backend.on('open_folder_dialog', () => {
      throw new Refusal('no window');
    });
    await store().browseForFolder('devMode');
    await vi.advanceTimersByTimeAsync(1000);
    expect(warn).toHaveBeenCalledWith('[SettingsStore] No path selected or path was null');
    expect(error).toHaveBeenCalledWith('[SettingsStore] Dialog error:', 'no window');
    expect(backend.names()).toEqual(['open_folder_dialog', 'open_folder_dialog']);
    expect(toasts()).toEqual([]);
  });

  it('developer mode stays locked: the back end knows no password check', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await store().unlockDevMode('anything')).toBe(false);
    expect(store().devModeUnlocked).toBe(false);
    expect(backend.callsOf('verify_dev_password')[0].args).toEqual({ password: 'anything' });
    expect(error).toHaveBeenCalledWith(
      '[SettingsStore] Failed to verify dev password:',
      'Command verify_dev_password not found',
    );
    // The password itself is never written out.
    expect(JSON.stringify(error.mock.calls)).not.toContain('anything');
  });

  it('accepting and revoking set both flags only when the back end recorded it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('accept_tos', () => {
      throw new Refusal('IO Error: read-only');
    });
    await store().acceptTOS();
    expect(store().tosAccepted).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to accept TOS', 'IO Error: read-only');

    backend.on('accept_tos', () => null);
    await store().acceptTOS();
    expect(store().tosAccepted).toBe(true);
    expect(store().settings.tosAccepted).toBe(true);
    await store().saveSettings({});
    expect(saved.at(-1)?.tosAccepted).toBe(true);

    await store().revokeTOS();
    expect(store().tosAccepted).toBe(true);
    backend.on('revoke_tos', () => null);
    await store().revokeTOS();
    expect(store().tosAccepted).toBe(false);
    expect(store().settings.tosAccepted).toBe(false);
  });
});

describe('flushPendingSave', () => {
  it('writes a pending delayed save at once and cancels its timer', async () => {
    store().setSetting('characterName', 'Anna Berg');
    await flushPendingSave();
    expect(saved.map((s) => s.characterName)).toEqual(['Anna Berg']);
    await vi.advanceTimersByTimeAsync(1000);
    await flushPendingSave();
    expect(saved).toHaveLength(1);
    await settle();
  });
});
