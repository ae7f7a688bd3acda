import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import { initialState as initialLegacySyncState, useLegacySyncStore } from './legacySyncStore';

const store = () => useLegacySyncStore.getState();
const refuse = (text: string) => () => {
  throw new Refusal(text);
};

// What the dispatcher answers to a call that lacks a required key.
const MISSING_INSTALL_PATH =
  'invalid args `installPath` for command `check_for_updates`: command check_for_updates missing required key installPath';

let backend: FakeBackend;

beforeEach(() => {
  useLegacySyncStore.setState(initialLegacySyncState());
  backend = new FakeBackend({
    check_for_updates: refuse(MISSING_INSTALL_PATH),
    start_sync: () => null,
    pause_sync: () => null,
    resume_sync: () => null,
    verify_files: () => ({
      verified: true,
      filesChecked: 150,
      filesOk: 150,
      filesCorrupted: [],
      filesMissing: [],
    }),
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

describe('LegacySyncStore commands', () => {
  it('calls every command without arguments', async () => {
    const s = store();
    for (const action of [s.checkForUpdates, s.startSync, s.pauseSync, s.resumeSync, s.verifyFiles])
      await action();
    expect(backend.calls).toEqual(
      ['check_for_updates', 'start_sync', 'pause_sync', 'resume_sync', 'verify_files'].map(
        (cmd) => ({ cmd, args: {} }),
      ),
    );
  });

  it('a check refused for the missing install path ends in the error with its fixed text', async () => {
    const check = backend.defer('check_for_updates');
    useLegacySyncStore.setState({ error: 'old' });
    const running = store().checkForUpdates();
    expect(store()).toMatchObject({ status: 'checking', error: null });
    check.reject(MISSING_INSTALL_PATH);
    await running;
    expect(store()).toMatchObject({
      status: 'error',
      error: 'Failed to check for updates',
      updateAvailable: false,
      currentVersion: null,
      latestVersion: null,
      bytesTotal: 0,
    });
  });

  it('a check that answers takes the versions and the size', async () => {
    backend.on('check_for_updates', () => ({
      updateAvailable: true,
      currentVersion: '1.0.0',
      latestVersion: '1.1.0',
      downloadSize: 4096,
    }));
    await store().checkForUpdates();
    expect(store()).toMatchObject({
      status: 'idle',
      updateAvailable: true,
      currentVersion: '1.0.0',
      latestVersion: '1.1.0',
      bytesTotal: 4096,
    });
  });

  it('start goes to downloading at 0 % before the answer; a refusal is "Sync failed"', async () => {
    useLegacySyncStore.setState({ progress: 42, error: 'old', status: 'paused' });
    const start = backend.defer('start_sync');
    const running = store().startSync();
    expect(store()).toMatchObject({ status: 'downloading', progress: 0, error: null });
    start.resolve(null);
    await running;
    expect(store().status).toBe('downloading');

    backend.on('start_sync', refuse('internal error'));
    await store().startSync();
    expect(store()).toMatchObject({ status: 'error', error: 'Sync failed' });
  });

  it.each([
    ['pauseSync', 'pause_sync', 'paused', 'Failed to pause'],
    ['resumeSync', 'resume_sync', 'downloading', 'Failed to resume'],
  ] as const)(
    '%s sets %s on its answer, only the error on a refusal',
    async (action, cmd, after, failed) => {
      useLegacySyncStore.setState({ status: 'verifying' });
      const pending = backend.defer(cmd);
      const running = store()[action]();
      expect(store().status).toBe('verifying');
      pending.resolve(null);
      await running;
      expect(store()).toMatchObject({ status: after, error: null });

      useLegacySyncStore.setState({ status: 'complete' });
      backend.on(cmd, refuse('no'));
      await store()[action]();
      expect(store()).toMatchObject({ status: 'complete', error: failed });
    },
  );

  it.each([
    [{ verified: true, filesCorrupted: [], filesMissing: [] }, 'complete', null],
    [
      { verified: false, filesCorrupted: ['a.pbo', 'b.pbo'], filesMissing: ['c.pbo'] },
      'error',
      'Found 2 corrupted and 1 missing files',
    ],
    [
      { verified: false, filesCorrupted: [], filesMissing: [] },
      'error',
      'Found 0 corrupted and 0 missing files',
    ],
  ])('verification answered %j ends in %s', async (answer, status, error) => {
    const verify = backend.defer('verify_files');
    useLegacySyncStore.setState({ error: 'old' });
    const running = store().verifyFiles();
    expect(store()).toMatchObject({ status: 'verifying', error: null });
    verify.resolve({ filesChecked: 3, filesOk: 0, ...answer });
    await running;
    expect(store()).toMatchObject({ status, error });
  });

  it('a refused verification is "Verification failed"; clearError goes back to idle', async () => {
    backend.on('verify_files', refuse('x'));
    await store().verifyFiles();
    expect(store()).toMatchObject({ status: 'error', error: 'Verification failed' });
    store().clearError();
    expect(store()).toMatchObject({ status: 'idle', error: null });
  });

  it('the last answer wins when calls overlap', async () => {
    const pause = backend.defer('pause_sync');
    const pausing = store().pauseSync();
    await store().startSync();
    pause.resolve(null);
    await pausing;
    expect(store().status).toBe('paused');
  });
});

describe('LegacySyncStore events', () => {
  const progress = {
    status: 'downloading',
    currentFile: 'mod_part_2.pbo',
    filesCompleted: 2,
    filesTotal: 100,
    bytesDownloaded: 3_000_000,
    bytesTotal: 8_000_000,
    speedBytesPerSec: 2_000_000,
  };

  it('without initEventListeners the sync events change nothing', async () => {
    await store().startSync();
    const before = { ...store() };
    backend.emit('download-progress', progress);
    backend.emit('sync-complete', null);
    backend.emit('sync-error', { message: 'broken' });
    expect(store()).toEqual(before);
    expect(backend.listenerCount('download-progress')).toBe(0);
  });

  it('once subscribed, follows progress, completion and errors', async () => {
    await store().initEventListeners();
    await settle();
    backend.emit('download-progress', progress);
    expect(store()).toMatchObject({ ...progress, progress: 37.5, etaSeconds: 3 });

    backend.emit('download-progress', { ...progress, bytesTotal: 0, speedBytesPerSec: 0 });
    expect(store()).toMatchObject({ progress: 0, etaSeconds: null });

    backend.emit('sync-complete', null);
    expect(store()).toMatchObject({ status: 'complete', progress: 100, updateAvailable: false });

    backend.emit('sync-error', { message: 'disk full' });
    expect(store()).toMatchObject({ status: 'error', error: 'disk full' });
  });
});
