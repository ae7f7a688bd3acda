import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, settle } from '../test/fakeBackend';
import {
  planNeedsWork,
  resetPlayStore,
  usePlayStore,
  type PlayStatus,
  type UpdatePlan,
} from './playStore';
import { initialSettings, resetSettingsStore, useSettingsStore } from './settingsStore';

const store = () => usePlayStore.getState();

const file = (path: string, size: number) => ({
  path,
  size,
  compressed_size: Math.ceil(size / 2),
  hash: 'ab'.repeat(32),
  url: `http://127.0.0.1:1/zellwyn/files/${path}.gz`,
  modified_at: 1767225600,
});

function plan(over: Partial<UpdatePlan> = {}): UpdatePlan {
  return {
    version: '1.4.0',
    description: 'New maps',
    total_size: 0,
    files: [],
    files_to_download: [],
    files_to_delete: [],
    files_up_to_date: [{ path: 'addons/base.pbo', size: 10, status: 'ok' }],
    workshop_mods: [],
    ...over,
  };
}

const workPlan = () =>
  plan({
    total_size: 300,
    files: [
      { path: 'addons/a.pbo', size: 100, status: 'download' },
      { path: 'addons/b.pbo', size: 200, status: 'download' },
    ],
    files_to_download: [
      file('addons/a.pbo', 100),
      { ...file('addons/b.pbo', 200), modified_at: null },
    ],
    files_to_delete: [
      { path: 'addons/old.pbo', size: 5, status: 'delete' },
      { path: 'keys/old.bikey', size: 1, status: 'delete' },
    ],
    workshop_mods: [
      { id: '111', name: 'CBA', size: 1000, subscribed: true },
      { id: '222', name: 'ACE', size: 2000, subscribed: false },
      { id: '333', name: 'TFAR', size: 3000, subscribed: false },
    ],
  });

let backend: FakeBackend;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetSettingsStore();
  resetPlayStore();
  backend = new FakeBackend();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  store().cleanupListeners();
  backend.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('PlayStore checks', () => {
  it.each<[string, UpdatePlan, PlayStatus]>([
    ['nothing to do', plan(), 'READY'],
    [
      'all Workshop mods subscribed',
      plan({ workshop_mods: [{ id: '1', name: 'A', size: 1, subscribed: true }] }),
      'READY',
    ],
    [
      'one unsubscribed Workshop mod',
      plan({ workshop_mods: [{ id: '1', name: 'A', size: 1, subscribed: false }] }),
      'IDLE',
    ],
    [
      'one file to delete',
      plan({ files_to_delete: [{ path: 'x', size: 1, status: 'delete' }] }),
      'IDLE',
    ],
    ['files to download', workPlan(), 'IDLE'],
  ])('a plan with %s gives %s', async (_, answer, status) => {
    backend.on('check_for_updates', () => answer);
    await store().checkForUpdates('/mods');
    expect(store()).toMatchObject({ status, plan: answer, error: null });
    expect(planNeedsWork(answer)).toBe(status === 'IDLE');
  });

  it.each([
    ['checkForUpdates', 'check_for_updates', 'Check'],
    ['verifyFiles', 'verify_installed_files', 'Verify'],
  ] as const)(
    '%s: CHECKING while waiting, a call meanwhile is ignored, the answer decides',
    async (action, cmd, what) => {
      const answer = backend.defer(cmd);
      const first = store()[action]('/mods');
      expect(store().status).toBe('CHECKING');
      await store().checkForUpdates('/mods');
      await store().verifyFiles('/mods');
      await store().checkForUpdates('');
      expect(store().status).toBe('CHECKING');
      expect(backend.calls).toEqual([{ cmd, args: { installPath: '/mods' } }]);
      answer.resolve(workPlan());
      await first;
      expect(store().status).toBe('IDLE');

      // A failure keeps the plan of the check before and shows the back end's text.
      const failing = backend.defer(cmd);
      const second = store()[action]('/mods');
      failing.reject('API Error: Remote manifest not found (Status: 404)');
      await second;
      expect(store()).toMatchObject({
        status: 'IDLE',
        plan: workPlan(),
        error: 'API Error: Remote manifest not found (Status: 404)',
      });
      expect(errors).toHaveBeenCalledWith(
        `[PlayStore] ${what} failed:`,
        'API Error: Remote manifest not found (Status: 404)',
      );

      // The next check clears the error as it starts.
      backend.on(cmd, () => plan());
      const third = store()[action]('/mods');
      expect(store().error).toBeNull();
      await third;
      expect(store().status).toBe('READY');
    },
  );

  it.each([null, '', undefined])(
    'a path of %j gives IDLE without asking the back end',
    async (path) => {
      backend.on('check_for_updates', () => plan());
      await store().checkForUpdates('/mods');
      expect(store().status).toBe('READY');
      await store().checkForUpdates(path);
      expect(store().status).toBe('IDLE');
      await store().verifyFiles(path);
      expect(store().status).toBe('IDLE');
      expect(backend.names()).toEqual(['check_for_updates']);
    },
  );

  it('a check while an update runs is ignored, with or without a path', async () => {
    backend.on('check_for_updates', () => workPlan());
    await store().checkForUpdates('/mods');
    const update = backend.defer('perform_full_update');
    const running = store().startUpdate('/mods');
    await store().checkForUpdates('/mods');
    await store().checkForUpdates(null);
    expect(store().status).toBe('UPDATING');
    update.resolve(null);
    await running;
    expect(backend.names()).toEqual(['check_for_updates', 'perform_full_update']);
  });
});

describe('PlayStore update', () => {
  it('sends the plan: its files whole, the paths to delete, the missing Workshop mods and every Workshop id', async () => {
    backend.on('check_for_updates', () => workPlan());
    backend.on('perform_full_update', () => null);
    await store().checkForUpdates('/mods');
    await store().startUpdate('/mods');
    expect(backend.callsOf('perform_full_update')[0].args).toEqual({
      installPath: '/mods',
      files: workPlan().files_to_download,
      filesToDelete: ['addons/old.pbo', 'keys/old.bikey'],
      workshopMods: [
        { id: '222', name: 'ACE', size: 2000, subscribed: false },
        { id: '333', name: 'TFAR', size: 3000, subscribed: false },
      ],
      allWorkshopModIds: ['111', '222', '333'],
    });
    // Done: the work lists are empty, every mod reads subscribed, the rest stays.
    expect(store().status).toBe('READY');
    expect(store().plan).toEqual({
      ...workPlan(),
      files: [],
      files_to_download: [],
      files_to_delete: [],
      workshop_mods: workPlan().workshop_mods.map((m) => ({ ...m, subscribed: true })),
    });
  });

  it('a plan without Workshop mods sends two empty lists', async () => {
    backend.on('check_for_updates', () =>
      plan({ files_to_delete: [{ path: 'x', size: 1, status: 'delete' }] }),
    );
    backend.on('perform_full_update', () => null);
    await store().checkForUpdates('/mods');
    await store().startUpdate('/mods');
    expect(backend.callsOf('perform_full_update')[0].args).toMatchObject({
      workshopMods: [],
      allWorkshopModIds: [],
    });
  });

  it('does nothing without a plan or a path', async () => {
    await store().startUpdate('/mods');
    backend.on('check_for_updates', () => workPlan());
    await store().checkForUpdates('/mods');
    await store().startUpdate('');
    await store().startUpdate(null);
    expect(store().status).toBe('IDLE');
    expect(backend.names()).toEqual(['check_for_updates']);
  });

  it('a failure shows its text and keeps the plan, so the next try sends the same lists', async () => {
    backend.on('check_for_updates', () => workPlan());
    await store().checkForUpdates('/mods');
    const failing = backend.defer('perform_full_update');
    const run = store().startUpdate('/mods');
    expect(store()).toMatchObject({ status: 'UPDATING', error: null });
    failing.reject('API Error: Integrity Check Failed for addons/a.pbo: Expected aa, got bb');
    await run;
    expect(store()).toMatchObject({
      status: 'IDLE',
      plan: workPlan(),
      error: 'API Error: Integrity Check Failed for addons/a.pbo: Expected aa, got bb',
    });
    expect(errors).toHaveBeenCalledWith(
      '[PlayStore] Update failed:',
      'API Error: Integrity Check Failed for addons/a.pbo: Expected aa, got bb',
    );
    store().clearError();
    expect(store().error).toBeNull();

    backend.on('perform_full_update', () => null);
    await store().startUpdate('/mods');
    const [first, second] = backend.callsOf('perform_full_update');
    expect(second.args).toEqual(first.args);
    expect(store().status).toBe('READY');
  });
});

describe('PlayStore and the mod folder', () => {
  const chooseFolder = (modInstallPath: string | null) =>
    useSettingsStore.setState({ settings: { ...initialSettings(), modInstallPath } });

  it('another folder drops the plan, status and error; the same folder keeps them', async () => {
    chooseFolder('/mods');
    backend.on('check_for_updates', () => plan());
    await store().checkForUpdates('/mods');
    expect(store().status).toBe('READY');
    // Another key, or the same folder read again, changes nothing.
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, characterName: 'Anna Berg' },
    });
    chooseFolder('/mods');
    expect(store()).toMatchObject({ status: 'READY', plan: plan() });

    usePlayStore.setState({ error: 'API Error: x' });
    chooseFolder('/other');
    expect(store()).toMatchObject({ status: 'IDLE', plan: null, error: null });
  });

  it.each([
    ['a check answered', 'check', (run: ReturnType<FakeBackend['defer']>) => run.resolve(plan())],
    [
      'a check refused',
      'check',
      (run: ReturnType<FakeBackend['defer']>) => run.reject('API Error: gone'),
    ],
    ['an update answered', 'update', (run: ReturnType<FakeBackend['defer']>) => run.resolve(null)],
    [
      'an update refused',
      'update',
      (run: ReturnType<FakeBackend['defer']>) => run.reject('IO Error: gone'),
    ],
  ])(
    '%s for the old folder after the change does not count for the new one',
    async (_, kind, settle_) => {
      chooseFolder('/old');
      let run: ReturnType<FakeBackend['defer']>;
      let running: Promise<void>;
      if (kind === 'check') {
        run = backend.defer('check_for_updates');
        running = store().checkForUpdates('/old');
      } else {
        backend.on('check_for_updates', () => workPlan());
        await store().checkForUpdates('/old');
        run = backend.defer('perform_full_update');
        running = store().startUpdate('/old');
      }
      chooseFolder('/new');
      expect(store()).toMatchObject({ status: 'IDLE', plan: null });
      // The new folder's own check may start at once; the old call is not broken off.
      const check = backend.defer('check_for_updates');
      const checking = store().checkForUpdates('/new');
      settle_(run!);
      await running!;
      expect(store()).toMatchObject({ status: 'CHECKING', plan: null, error: null });
      check.resolve(workPlan());
      await checking;
      expect(store()).toMatchObject({ status: 'IDLE', plan: workPlan(), error: null });
      expect(backend.callsOf('check_for_updates').at(-1)?.args).toEqual({ installPath: '/new' });
    },
  );
});

describe('PlayStore events', () => {
  const progress = (current: number, extra: Record<string, unknown> = {}) => ({
    phase: 'downloading',
    total: 4000,
    current,
    filename: 'addons/a.pbo',
    fileProgress: current,
    fileSize: 4000,
    filesCompleted: 1,
    filesTotal: 3,
    ...extra,
  });

  async function updating() {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(10_000);
    backend.on('check_for_updates', () => workPlan());
    await store().checkForUpdates('/mods');
    backend.defer('perform_full_update');
    store().initListeners();
    await settle();
    void store().startUpdate('/mods');
  }

  it('phases and Workshop progress are stored whole; "complete" does not end the update', async () => {
    await updating();
    const phase = {
      phase: 'workshop',
      message: 'Processing workshop mod: ACE',
      current: 0,
      total: 2,
      workshopId: '222',
      workshopName: 'ACE',
    };
    backend.emit('sync-phase', phase);
    const workshop = {
      workshopId: '222',
      name: 'ACE',
      bytesDownloaded: 50,
      bytesTotal: 200,
      percent: 25,
      currentMod: 1,
      totalMods: 2,
    };
    backend.emit('workshop-download-progress', workshop);
    expect(store()).toMatchObject({ syncPhase: phase, workshopProgress: workshop });
    backend.emit('sync-phase', {
      phase: 'complete',
      message: 'CDN files updated!',
      current: 2,
      total: 2,
    });
    expect(store().status).toBe('UPDATING');
    expect(store().syncPhase.phase).toBe('complete');
  });

  it('byte progress moves the bar at once and the speed once per window of more than a second', async () => {
    await updating();
    vi.setSystemTime(10_400);
    backend.emit('download-progress', progress(1000));
    expect(store().progress).toEqual({
      current: 1000,
      total: 4000,
      filename: 'addons/a.pbo',
      filesCompleted: 1,
      filesTotal: 3,
    });
    expect(store().speed).toBe(0);
    vi.setSystemTime(11_000);
    backend.emit('download-progress', progress(1500));
    expect(store().speed).toBe(0);
    // 2000 bytes since the update started, 1.6 s ago.
    vi.setSystemTime(11_600);
    backend.emit('download-progress', progress(2000));
    expect(store().speed).toBe(1250);
    // 400 ms later: the bar moves, the speed stays.
    vi.setSystemTime(12_000);
    backend.emit(
      'download-progress',
      progress(3000, { filename: 'addons/b.pbo', filesCompleted: 2 }),
    );
    expect(store().speed).toBe(1250);
    expect(store().progress).toMatchObject({
      current: 3000,
      filename: 'addons/b.pbo',
      filesCompleted: 2,
    });
    vi.setSystemTime(13_600);
    backend.emit('download-progress', progress(4000));
    expect(store().speed).toBe(1000);
  });

  it('missing file counts read 0; a payload without byte counts is ignored', async () => {
    await updating();
    backend.emit('download-progress', { current: 10, total: 20, filename: 'a' });
    expect(store().progress).toEqual({
      current: 10,
      total: 20,
      filename: 'a',
      filesCompleted: 0,
      filesTotal: 0,
    });
    // The simulated sync's record under the same event name.
    vi.setSystemTime(20_000);
    backend.emit('download-progress', {
      status: 'downloading',
      currentFile: 'mod_part_3.pbo',
      filesCompleted: 3,
      filesTotal: 100,
      bytesDownloaded: 4000000,
      bytesTotal: 100000000,
      speedBytesPerSec: 5242880,
    });
    backend.emit('download-progress', { current: 'x', total: 20 });
    backend.emit('download-progress', null);
    expect(store().progress).toEqual({
      current: 10,
      total: 20,
      filename: 'a',
      filesCompleted: 0,
      filesTotal: 0,
    });
    expect(store().speed).toBe(0);
  });

  it('keeps the listeners while any user holds them', async () => {
    const counts = () =>
      ['sync-phase', 'download-progress', 'workshop-download-progress'].map((e) =>
        backend.listenerCount(e),
      );
    store().initListeners();
    store().initListeners();
    await settle();
    expect(counts()).toEqual([1, 1, 1]);
    store().cleanupListeners();
    await settle();
    expect(counts()).toEqual([1, 1, 1]);
    store().cleanupListeners();
    await settle();
    expect(counts()).toEqual([0, 0, 0]);
    backend.emit('sync-phase', { phase: 'deleting', message: 'Removing: x', current: 1, total: 1 });
    expect(store().syncPhase.phase).toBe('idle');

    // One more release leaves the count at 0: the next use registers again.
    store().cleanupListeners();
    store().initListeners();
    await settle();
    expect(counts()).toEqual([1, 1, 1]);
  });

  it('a registration that completes after its use ended is removed at once', async () => {
    const counts = () =>
      ['sync-phase', 'download-progress', 'workshop-download-progress'].map((e) =>
        backend.listenerCount(e),
      );
    store().initListeners();
    store().cleanupListeners();
    await settle();
    expect(counts()).toEqual([0, 0, 0]);

    // Left and shown again before the first registrations answered: one set remains.
    store().initListeners();
    store().cleanupListeners();
    store().initListeners();
    await settle();
    expect(counts()).toEqual([1, 1, 1]);
    backend.emit('sync-phase', {
      phase: 'checking',
      message: 'Fetching manifest...',
      current: 0,
      total: 0,
    });
    expect(store().syncPhase.phase).toBe('checking');
  });

  it('toggles the up-to-date list', () => {
    store().toggleUpToDate();
    expect(store().showUpToDate).toBe(true);
    store().toggleUpToDate();
    expect(store().showUpToDate).toBe(false);
  });
});
