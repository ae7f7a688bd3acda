import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import {
  buildProgressUpdate,
  initialState as initialDeveloperState,
  useDeveloperStore,
  type BuildProgress,
  type WorkshopEntry,
} from './developerStore';

const store = () => useDeveloperStore.getState();

const entry = (id: string, sizeBytes = 100): WorkshopEntry => ({
  id,
  title: `Mod ${id}`,
  previewUrl: `https://img.example/${id}.jpg`,
  fileSize: '1.2 MB',
  sizeBytes,
  updated: '2025-01-05',
});

const manifest = (mods: unknown[], version = '2.1.0') => ({
  version,
  timestamp: '2025-01-05T14:30:00Z',
  files: [],
  workshop_mods: mods,
});

let backend: FakeBackend;

beforeEach(() => {
  useDeveloperStore.setState(initialDeveloperState());
  backend = new FakeBackend();
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

describe('DeveloperStore: live manifest', () => {
  it.each([
    [
      'camelCase',
      { id: '1', title: 'A', previewUrl: 'p.jpg', fileSize: '2 MB', sizeBytes: 2048, updated: 'u' },
      { id: '1', title: 'A', previewUrl: 'p.jpg', fileSize: '2 MB', sizeBytes: 2048, updated: 'u' },
    ],
    [
      'snake_case',
      {
        id: '1',
        title: 'A',
        preview_url: 'p.jpg',
        file_size: '2 MB',
        size_bytes: 2048,
        updated: 'u',
      },
      { id: '1', title: 'A', previewUrl: 'p.jpg', fileSize: '2 MB', sizeBytes: 2048, updated: 'u' },
    ],
    [
      'snake_case first, empty or 0 falls back',
      {
        id: '1',
        title: 'A',
        preview_url: '',
        previewUrl: 'c.jpg',
        file_size: 'x',
        fileSize: 'y',
        size_bytes: 0,
        sizeBytes: 7,
        updated: 'u',
      },
      { id: '1', title: 'A', previewUrl: 'c.jpg', fileSize: 'x', sizeBytes: 7, updated: 'u' },
    ],
    [
      'no size key',
      { id: '1', title: 'A', previewUrl: '', fileSize: '', updated: 'u' },
      { id: '1', title: 'A', previewUrl: '', fileSize: '', sizeBytes: 0, updated: 'u' },
    ],
  ])('maps a %s item to the six keys', async (_, item, expected) => {
    backend.on('get_live_manifest', () => manifest([item]));
    await store().fetchLiveManifest();
    expect(store().liveWorkshopMods).toEqual([expected]);
    expect(store()).toMatchObject({ liveVersion: '2.1.0', liveTimestamp: '2025-01-05T14:30:00Z' });
  });

  it.each([
    ['an empty included list takes the live items', [], ['A', 'B', 'C'], ['A', 'B', 'C']],
    ['an edited list is kept', ['D'], ['A', 'B', 'C'], ['D']],
    ['no live items leave an empty list empty', [], [], []],
  ])('%s', async (_, included, live, after) => {
    useDeveloperStore.setState({ workshopMods: included.map((id) => entry(id)) });
    backend.on('get_live_manifest', () => manifest(live.map((id) => entry(id))));
    await store().fetchLiveManifest();
    expect(store().workshopMods.map((m) => m.id)).toEqual(after);
    expect(store().liveWorkshopMods.map((m) => m.id)).toEqual(live);
  });

  it('after every included item is removed, the next answer seeds the list again', async () => {
    backend.on('get_live_manifest', () => manifest([entry('A'), entry('B')]));
    await store().fetchLiveManifest();
    store().removeWorkshopMod('A');
    store().removeWorkshopMod('B');
    expect(store().workshopMods).toEqual([]);
    await store().fetchLiveManifest();
    expect(store().workshopMods.map((m) => m.id)).toEqual(['A', 'B']);
  });

  it('a failed fetch reads "Unknown", empties the live list and keeps the included one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.on('get_live_manifest', () => manifest([entry('A')]));
    await store().fetchLiveManifest();
    useDeveloperStore.setState({ error: 'earlier' });
    backend.on('get_live_manifest', () => {
      throw new Refusal('API Error: Failed: connection refused');
    });
    await store().fetchLiveManifest();
    expect(store()).toMatchObject({
      liveVersion: 'Unknown',
      liveTimestamp: null,
      liveWorkshopMods: [],
      error: 'earlier',
    });
    expect(store().workshopMods.map((m) => m.id)).toEqual(['A']);
    expect(warn).toHaveBeenCalledWith(
      'Could not fetch live manifest:',
      'API Error: Failed: connection refused',
    );
  });
});

describe('DeveloperStore: version history', () => {
  it.each([
    [
      'the versions list',
      { versions: [{ version: '2.0.0', extra: 1 }, { version: '1.0.0' }] },
      ['2.0.0', '1.0.0'],
    ],
    ['an answer without versions', {}, []],
    ['a versions value that is no list', { versions: { version: '1' } }, []],
    ['an answer of nothing', null, []],
  ])('keeps %s', async (_, answer, versions) => {
    const history = backend.defer('get_version_history');
    const fetching = store().fetchVersionHistory();
    await settle();
    expect(store().isLoadingHistory).toBe(true);
    history.resolve(answer);
    await fetching;
    expect(store().versionHistory.map((v) => v.version)).toEqual(versions);
    expect(store().isLoadingHistory).toBe(false);
  });

  it('a failed fetch shows an empty history and warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useDeveloperStore.setState({
      versionHistory: [{ version: '1', timestamp: '', file_count: 0, workshop_mod_count: 0 }],
    });
    await store().fetchVersionHistory();
    expect(store()).toMatchObject({ versionHistory: [], isLoadingHistory: false });
    expect(warn).toHaveBeenCalledWith(
      'Could not fetch version history:',
      'Command get_version_history not found',
    );
  });
});

describe('DeveloperStore: scan', () => {
  it.each([
    [
      'hashing never moves back',
      [['hashing', 30, 40], ['hashing', 29, 40], ['done']],
      [75, 75, 100],
    ],
    ['halves round up', [['hashing', 1, 8]], [13]],
    [
      'a total of 0 changes nothing',
      [
        ['hashing', 10, 40],
        ['hashing', 5, 0],
      ],
      [25, 25],
    ],
    ['manifest goes back to 0', [['hashing', 20, 40], ['manifest']], [50, 0]],
    [
      'an unknown phase changes nothing',
      [
        ['hashing', 20, 40],
        ['copying', 40, 40],
      ],
      [50, 50],
    ],
  ])('%s', async (_, events, expected) => {
    const scan = backend.defer('scan_dev_changes');
    const scanning = store().scanChanges();
    await settle();
    expect(backend.listenerCount('scan-progress')).toBe(1);
    const seen: number[] = [];
    for (const [phase, current, total] of events) {
      backend.emit('scan-progress', { phase, current, total });
      seen.push(store().scanProgress);
    }
    expect(seen).toEqual(expected);
    scan.resolve([{ path: 'addons/a.pbo', status: 'Added', size: 10 }]);
    await scanning;
    expect(store()).toMatchObject({
      isScanning: false,
      scanProgress: 100,
      localChanges: [{ path: 'addons/a.pbo', status: 'Added', size: 10 }],
    });
    expect(backend.listenerCount('scan-progress')).toBe(0);
  });
});

describe('DeveloperStore: build progress', () => {
  it.each<[string, BuildProgress, Record<string, unknown>]>([
    [
      'init',
      { stage: 'init', step: 'Preparing' },
      { buildStage: 'init', buildStatus: 'Preparing', buildProgress: 0 },
    ],
    [
      'hashing with counts',
      { stage: 'hashing', step: 'Hashing', current: 5, total: 10, skipped: 3 },
      { buildProgress: 5, skippedFiles: 3 },
    ],
    [
      'hashing without counts',
      { stage: 'hashing', step: 'Hashing' },
      { buildStage: 'hashing', buildStatus: 'Hashing', buildProgress: undefined },
    ],
    [
      'compression 1 of 3',
      { stage: 'compression', step: 'Packing', current: 1, total: 3, filename: 'a.pbo' },
      { buildProgress: 20, currentFile: 'a.pbo' },
    ],
    [
      'compression, halves up',
      { stage: 'compression', step: 's', current: 1, total: 20 },
      { buildProgress: 12, currentFile: '' },
    ],
    [
      'upload with bytes',
      {
        stage: 'upload',
        step: 'x',
        currentBytes: 1572864,
        totalBytes: 3145728,
        speed: 9,
        filename: 'b',
      },
      {
        buildStatus: 'Uploading: 1.5 MB / 3 MB',
        buildProgress: 68,
        uploadSpeed: 9,
        currentFile: 'b',
      },
    ],
    [
      'upload with counts',
      { stage: 'upload', step: 'Sending', current: 1, total: 2 },
      { buildStatus: 'Sending', buildProgress: 68, currentFile: '' },
    ],
    [
      'upload with neither',
      { stage: 'upload', step: 'Sending' },
      { buildStatus: 'Sending', buildProgress: undefined },
    ],
    [
      'manifest',
      { stage: 'manifest', step: 'Writing' },
      { buildStage: 'manifest', buildProgress: 95 },
    ],
    [
      'done without figures',
      { stage: 'done' },
      { buildStatus: 'Build complete! Uploaded 0 B in 0.0s', buildProgress: 100, skippedFiles: 0 },
    ],
    [
      'done',
      { stage: 'done', totalUploaded: 2048, elapsed: 12.34, skipped: 2 },
      { buildStatus: 'Build complete! Uploaded 2 KB in 12.3s', skippedFiles: 2 },
    ],
    [
      'another stage with bytes',
      { stage: 'verify', currentBytes: 1, totalBytes: 8 },
      { buildStage: undefined, buildStatus: 'Uploading: 1 B / 8 B', buildProgress: 13 },
    ],
    [
      'another stage with counts',
      { stage: 'verify', step: 'Checking', current: 1, total: 3, filename: 'c' },
      { buildStatus: 'Checking: c', buildProgress: 33 },
    ],
    ['another stage with nothing', { stage: 'verify', step: 'Checking' }, {}],
  ])('%s', (_, event, expected) => {
    const update = buildProgressUpdate(event);
    for (const [key, value] of Object.entries(expected))
      expect(update[key as keyof typeof update], key).toBe(value);
    if (Object.keys(expected).length === 0) expect(update).toEqual({});
  });

  it('a successful build names the skipped files and keeps the form', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    useDeveloperStore.setState({
      version: '2.2.0',
      description: 'notes',
      workshopMods: [entry('A')],
    });
    const build = backend.defer('submit_build');
    const building = store().submitBuild();
    await settle();
    backend.emit('build-progress', {
      stage: 'hashing',
      step: 'h',
      current: 1,
      total: 2,
      skipped: 3,
    });
    build.resolve(null);
    await building;
    expect(alert).toHaveBeenCalledWith('Build Released Successfully! (3 unchanged files skipped)');
    expect(store()).toMatchObject({
      isBuilding: false,
      buildStatus: 'Done!',
      buildProgress: 100,
      version: '2.2.0',
    });
    expect(backend.callsOf('submit_build')[0].args).toEqual({
      version: '2.2.0',
      desc: 'notes',
      workshopMods: [entry('A')],
      localChanges: [],
    });
    expect(backend.listenerCount('build-progress')).toBe(0);
  });
});

describe('DeveloperStore: Workshop query and the included list', () => {
  it('sends the id as typed and keeps the answer; a refusal shows the fixed text', async () => {
    backend.on('query_workshop_mod', (args) => entry(args.id as string));
    await store().queryWorkshop(' 42 ');
    expect(backend.callsOf('query_workshop_mod')[0].args).toEqual({ id: ' 42 ' });
    expect(store().previewMod).toEqual(entry(' 42 '));

    backend.on('query_workshop_mod', () => {
      throw new Refusal('API Error: Workshop item not found');
    });
    await store().queryWorkshop('');
    expect(store()).toMatchObject({
      previewMod: null,
      isQuerying: false,
      error: 'Mod not found or Steam API error',
    });
  });

  it('adds a preview once and removes by id', () => {
    store().addWorkshopMod();
    expect(store().workshopMods).toEqual([]);
    useDeveloperStore.setState({ previewMod: { ...entry('A'), extra: 1 } as WorkshopEntry });
    store().addWorkshopMod();
    expect(store().workshopMods).toEqual([entry('A')]);
    expect(store().previewMod).toBeNull();

    useDeveloperStore.setState({ previewMod: entry('A') });
    store().addWorkshopMod();
    expect(store().workshopMods).toHaveLength(1);
    expect(store().previewMod).toEqual(entry('A'));

    store().removeWorkshopMod('B');
    expect(store().workshopMods).toHaveLength(1);
    store().removeWorkshopMod('A');
    expect(store().workshopMods).toEqual([]);
  });
});

describe('DeveloperStore: commands the back end does not define', () => {
  it.each([
    [
      'scan',
      () => store().scanChanges(),
      { isScanning: false, scanProgress: 0, error: 'Command scan_dev_changes not found' },
    ],
    [
      'build',
      () => store().submitBuild(),
      {
        isBuilding: false,
        buildStatus: 'Initializing...',
        buildProgress: 0,
        error: 'Command submit_build not found',
      },
    ],
  ])('a %s ends with the "not found" text', async (_, run, expected) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const changes = [{ path: 'a', status: 'Added', size: 1 }];
    useDeveloperStore.setState({ localChanges: changes });
    await run();
    expect(store()).toMatchObject(expected);
    expect(store().localChanges).toBe(changes);
    expect(alert).not.toHaveBeenCalled();
    expect(backend.listenerCount('scan-progress') + backend.listenerCount('build-progress')).toBe(
      0,
    );
  });
});
