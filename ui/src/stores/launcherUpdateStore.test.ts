import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import {
  initialState as initialLauncherUpdateState,
  useLauncherUpdateStore,
  type UpdateHandle,
} from './launcherUpdateStore';
import { initialState as initialToastState, useToastStore } from './toastStore';

const store = () => useLauncherUpdateStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.message, t.type]);
const offer = (version = '2.1.0'): UpdateHandle => ({
  rid: 7,
  currentVersion: '2.0.9',
  version,
  date: null,
  body: 'Fixes',
  rawJson: {},
});

let backend: FakeBackend;

beforeEach(() => {
  useLauncherUpdateStore.setState(initialLauncherUpdateState());
  useToastStore.setState(initialToastState());
  backend = new FakeBackend({ get_launcher_version: () => '2.0.9' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

describe('LauncherUpdateStore check', () => {
  it('reads the own version; a refusal leaves it empty', async () => {
    await store().loadCurrentVersion();
    expect(store().currentVersion).toBe('2.0.9');
    useLauncherUpdateStore.setState(initialLauncherUpdateState());
    backend.on('get_launcher_version', () => {
      throw new Refusal('x');
    });
    await store().loadCurrentVersion();
    expect(store().currentVersion).toBeNull();
  });

  it.each([
    [true, [['Update v2.1.0 available!', 'success']]],
    [false, []],
  ])('an offered update is kept (toast asked: %s)', async (showToast, expected) => {
    backend.on('plugin:updater|check', () => offer());
    await store().checkForUpdate(showToast);
    expect(backend.callsOf('plugin:updater|check')[0].args).toEqual({});
    expect(store()).toMatchObject({
      available: true,
      version: '2.1.0',
      notes: 'Fixes',
      checking: false,
    });
    expect(toasts()).toEqual(expected);
  });

  it('no update clears the offer; a failed check keeps it', async () => {
    backend.on('plugin:updater|check', () => offer());
    await store().checkForUpdate();
    backend.on('plugin:updater|check', () => {
      throw new Refusal('the notice could not be fetched');
    });
    await store().checkForUpdate(true);
    expect(store()).toMatchObject({ available: true, version: '2.1.0', checking: false });
    expect(console.error).toHaveBeenCalledWith(
      'Failed to check for launcher update:',
      'the notice could not be fetched',
    );
    backend.on('plugin:updater|check', () => null);
    await store().checkForUpdate(true);
    expect(store()).toMatchObject({ available: false, version: null, notes: null });
    expect(toasts()).toEqual([
      ['Failed to check for updates', 'error'],
      ['Launcher is up to date', 'info'],
    ]);
  });

  it('a check while a check or a download runs is dropped', async () => {
    const check = backend.defer('plugin:updater|check');
    const first = store().checkForUpdate();
    await store().checkForUpdate(true);
    check.resolve(offer());
    await first;
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);

    backend.defer('plugin:updater|download_and_install');
    void store().installUpdate();
    await store().checkForUpdate(true);
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });
});

describe('LauncherUpdateStore install', () => {
  beforeEach(async () => {
    backend.on('plugin:updater|check', () => offer());
    await store().checkForUpdate();
  });

  it('nothing to install without an offer', async () => {
    backend.on('plugin:updater|check', () => null);
    await store().checkForUpdate();
    await store().installUpdate();
    expect(backend.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
  });

  it('follows the channel in percent: Started(1000), 333, 333, Finished', async () => {
    backend.defer('plugin:updater|download_and_install');
    void store().installUpdate();
    await settle();
    const args = backend.callsOf('plugin:updater|download_and_install')[0].args;
    expect(args.rid).toBe(7);
    const channel = args.onEvent as { __channel: number };
    expect(store()).toMatchObject({ downloading: true, progress: 0 });
    const seen: number[] = [];
    backend.send(channel, { event: 'Started', data: { contentLength: 1000 } });
    for (const chunk of [333, 333]) {
      backend.send(channel, { event: 'Progress', data: { chunkLength: chunk } });
      seen.push(store().progress);
    }
    backend.send(channel, { event: 'Finished' });
    expect(seen).toEqual([33, 67]);
    expect(store()).toMatchObject({ downloading: true, progress: 100 });
  });

  it('without a length the bar stays at 0 until the end', async () => {
    backend.defer('plugin:updater|download_and_install');
    void store().installUpdate();
    await settle();
    const channel = backend.callsOf('plugin:updater|download_and_install')[0].args.onEvent as {
      __channel: number;
    };
    backend.send(channel, { event: 'Started', data: { contentLength: null } });
    backend.send(channel, { event: 'Progress', data: { chunkLength: 5000 } });
    expect(store().progress).toBe(0);
    backend.send(channel, { event: 'Finished' });
    expect(store().progress).toBe(100);
  });

  it('a failed installation shows the toast, resets the bar and keeps the offer', async () => {
    const install = backend.defer('plugin:updater|download_and_install');
    const running = store().installUpdate();
    await settle();
    await store().installUpdate();
    expect(backend.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
    install.reject('signature does not verify');
    await running;
    expect(store()).toMatchObject({
      downloading: false,
      progress: 0,
      available: true,
      version: '2.1.0',
    });
    expect(toasts()).toEqual([['Failed to install update', 'error']]);
    backend.on('plugin:updater|download_and_install', () => null);
    await store().installUpdate();
    expect(backend.callsOf('plugin:updater|download_and_install')).toHaveLength(2);
  });
});
