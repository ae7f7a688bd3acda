import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { Profiler } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkCharacterName, type NameCheck } from '../components/play/playView';
import { changeLanguage } from '../i18n';
import { resetPlayStore, usePlayStore, type UpdatePlan } from '../stores/playStore';
import {
  initialSettings,
  resetSettingsStore,
  useSettingsStore,
  type Settings,
} from '../stores/settingsStore';
import { initialState as initialToastState, useToastStore } from '../stores/toastStore';
import { FakeBackend, settle } from '../test/fakeBackend';
import { PlayPage } from './PlayPage';

// The engine's collector on demand, without a flag on the command line.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc') as () => void;

function plan(over: Partial<UpdatePlan> = {}): UpdatePlan {
  return {
    version: '1.4.0',
    description: 'New maps\nFixed vehicles',
    total_size: 0,
    files: [],
    files_to_download: [],
    files_to_delete: [],
    files_up_to_date: [
      { path: 'addons/base.pbo', size: 2048, status: 'ok' },
      { path: 'mod.cpp', size: 100, status: 'ok' },
    ],
    workshop_mods: [],
    ...over,
  };
}

const manifestFile = (path: string, size: number) => ({
  path,
  size,
  compressed_size: size,
  hash: '00'.repeat(32),
  url: `http://127.0.0.1:1/${path}.gz`,
  modified_at: null,
});

const workPlan = () =>
  plan({
    total_size: 524288,
    files: [{ path: 'addons/new.pbo', size: 524288, status: 'download' }],
    files_to_download: [manifestFile('addons/new.pbo', 524288)],
    files_to_delete: [{ path: 'addons/old.pbo', size: 10, status: 'delete' }],
    workshop_mods: [
      { id: '450814997', name: 'CBA_A3', size: 1048576, subscribed: true },
      { id: '463939057', name: 'ace', size: 524288, subscribed: false },
    ],
  });

let backend: FakeBackend;
let saved: Settings[];

function settingsWith(over: Partial<Settings>) {
  useSettingsStore.setState({ settings: { ...initialSettings(), tosAccepted: true, ...over } });
}

async function renderPage() {
  const view = render(
    <MemoryRouter initialEntries={['/play']}>
      <Routes>
        <Route path="/play" element={<PlayPage />} />
        <Route path="/settings" element={<p>settings page</p>} />
        <Route path="/" element={<p>elsewhere</p>} />
      </Routes>
    </MemoryRouter>,
  );
  await act(settle);
  return view;
}

const mainButton = () => screen.getByTestId('main-button') as HTMLButtonElement;
const label = () => screen.getByTestId('progress-label').textContent;
const percent = () => screen.getByTestId('progress-percent').textContent;
const bar = () => screen.getByTestId('progress-bar');

beforeEach(() => {
  resetPlayStore();
  resetSettingsStore();
  useToastStore.setState(initialToastState());
  saved = [];
  backend = new FakeBackend({
    scan_arma_profiles: () => ['Anna Berg', 'Max Mustermann'],
    save_settings: (args) => void saved.push(args.settings as Settings),
    launch_game: () => null,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('PlayPage automatic check', () => {
  it.each<[string, string | null, UpdatePlan | null, boolean]>([
    ['a mod folder, no plan', '/mods', null, true],
    ['no mod folder', null, null, false],
    ['an empty mod folder', '', null, false],
    ['a plan already held', '/mods', plan(), false],
  ])('with %s: checks %s', async (_, modInstallPath, held, checks) => {
    settingsWith({ modInstallPath });
    if (held) usePlayStore.setState({ plan: held, status: 'IDLE' });
    backend.on('check_for_updates', () => plan());
    await renderPage();
    expect(backend.callsOf('check_for_updates').map((c) => c.args)).toEqual(
      checks ? [{ installPath: '/mods' }] : [],
    );
  });

  it('checks nothing while a check runs, and checks when the mod folder arrives', async () => {
    settingsWith({ modInstallPath: null });
    const check = backend.defer('check_for_updates');
    await renderPage();
    expect(screen.getByTestId('config-box')).toBeTruthy();
    await act(async () => {
      settingsWith({ modInstallPath: '/mods' });
      await settle();
    });
    expect(backend.callsOf('check_for_updates')).toHaveLength(1);
    expect(mainButton().textContent).toBe('Checking...');
    expect(mainButton().disabled).toBe(true);
    expect((screen.getByTestId('check-button') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('verify-button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      check.resolve(plan());
      await settle();
    });
    expect(mainButton().textContent).toBe('Play');
  });

  it('after a failed first check, a later visit checks again', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => {
      throw 'API Error: Connect failed: refused';
    });
    const first = await renderPage();
    const box = screen.getByTestId('error-box');
    expect(within(box).getByText('Update Failed')).toBeTruthy();
    expect(within(box).getByText('API Error: Connect failed: refused')).toBeTruthy();
    first.unmount();
    backend.on('check_for_updates', () => plan());
    await renderPage();
    expect(backend.callsOf('check_for_updates')).toHaveLength(2);
    expect(screen.queryByTestId('error-box')).toBeNull();
  });
});

describe('PlayPage and another mod folder', () => {
  const upToDate = () => screen.queryByTestId('up-to-date');

  it('a folder chosen while Play is shown is checked at once; the old plan is not shown for it', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => plan());
    await renderPage();
    expect(upToDate()).toBeTruthy();
    const check = backend.defer('check_for_updates');
    await act(async () => {
      settingsWith({ modInstallPath: '/empty' });
      await settle();
    });
    expect(backend.callsOf('check_for_updates').map((c) => c.args.installPath)).toEqual([
      '/mods',
      '/empty',
    ]);
    expect(upToDate()).toBeNull();
    expect(mainButton().textContent).toBe('Checking...');
    await act(async () => {
      check.resolve(workPlan());
      await settle();
    });
    expect(mainButton().textContent).toBe('UPDATE(1 MB)');
  });

  it('a folder chosen while another page is shown is checked on the next visit', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => plan());
    (await renderPage()).unmount();
    settingsWith({ modInstallPath: '/empty' });
    expect(backend.callsOf('check_for_updates')).toHaveLength(1);
    backend.on('check_for_updates', () => workPlan());
    await renderPage();
    expect(backend.callsOf('check_for_updates').map((c) => c.args.installPath)).toEqual([
      '/mods',
      '/empty',
    ]);
    expect(upToDate()).toBeNull();
    expect(mainButton().textContent).toBe('UPDATE(1 MB)');
  });
});

describe('PlayPage plan and update', () => {
  it('shows the lists and the update size, files and missing Workshop items together', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    await renderPage();
    expect(screen.getByTestId('game-version').textContent).toBe('GAME V1.4.0');
    expect(screen.getByTestId('patch-notes').textContent).toContain('Fixed vehicles');
    // 512 KiB of files and the 512 KiB of the one mod not yet installed; the installed one is not counted.
    expect(mainButton().textContent).toBe('UPDATE(1 MB)');
    expect(mainButton().disabled).toBe(false);
    expect(
      within(screen.getByTestId('list-download')).getByText('Files to Download (1)'),
    ).toBeTruthy();
    expect(within(screen.getByTestId('list-download')).getByText('512 KB')).toBeTruthy();
    expect(within(screen.getByTestId('list-delete')).getByText('Files to Remove (1)')).toBeTruthy();
    const workshop = within(screen.getByTestId('list-workshop'));
    expect(workshop.getByText('Workshop Mods (2)')).toBeTruthy();
    expect(workshop.getByText('ID: 463939057 | 512 KB')).toBeTruthy();
    expect(workshop.getByText('Installed')).toBeTruthy();
    expect(workshop.getByText('Needs Download')).toBeTruthy();
    // The up-to-date list unfolds on demand.
    const upToDate = screen.getByTestId('list-up-to-date');
    expect(upToDate.textContent).toBe('Up to Date (2 files)');
    fireEvent.click(within(upToDate).getByRole('button'));
    expect(within(screen.getByTestId('list-up-to-date')).getByText('addons/base.pbo')).toBeTruthy();
  });

  it('a long list holds only the rows in view, and scrolling reaches every one', async () => {
    const files = Array.from({ length: 10000 }, (_, i) => ({
      path: `addons/f${i}.pbo`,
      size: 1024,
      status: 'ok',
    }));
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () =>
      plan({ files_up_to_date: files, files_to_delete: files.slice(0, 3) }),
    );
    await renderPage();
    const upToDate = () => screen.getByTestId('list-up-to-date');
    expect(upToDate().textContent).toBe('Up to Date (10000 files)');
    // Three rows of 16 px, 4 px apart, in a box of at most 100 px.
    const removeList = screen.getByTestId('list-delete').querySelector('ul')!;
    expect(removeList.style.height).toBe('56px');
    expect([...removeList.children].map((row) => (row as HTMLElement).style.top)).toEqual([
      '0px',
      '20px',
      '40px',
    ]);

    fireEvent.click(within(upToDate()).getByRole('button'));
    const list = upToDate().querySelector('ul')!;
    const paths = () => [...list.querySelectorAll('li')].map((row) => row.firstChild?.textContent);
    expect(list.style.height).toBe(`${10000 * 20 - 4}px`);
    // 150 px show 8 rows; a few more wait on either side.
    expect(paths().length).toBeLessThan(30);
    expect(paths()[0]).toBe('addons/f0.pbo');

    const viewport = list.parentElement!;
    act(() => {
      viewport.scrollTop = 9999 * 20;
      fireEvent.scroll(viewport);
    });
    expect(paths()).toContain('addons/f9999.pbo');
    expect(paths()).not.toContain('addons/f0.pbo');
    expect(paths().length).toBeLessThan(30);
    expect(screen.getByText('addons/f9999.pbo').nextSibling?.textContent).toBe('1 KB');
  });

  it('a plan whose only work is one Workshop item offers that item alone', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () =>
      plan({
        files_up_to_date: [],
        description: '',
        workshop_mods: [{ id: '7', name: 'RHS', size: 5 * 1073741824, subscribed: false }],
      }),
    );
    await renderPage();
    expect(mainButton().textContent).toBe('UPDATE(5 GB)');
    expect(screen.queryByTestId('list-download')).toBeNull();
    expect(screen.queryByTestId('list-delete')).toBeNull();
    expect(screen.queryByTestId('list-up-to-date')).toBeNull();
    expect(screen.queryByTestId('patch-notes')).toBeNull();
    expect(within(screen.getByTestId('list-workshop')).getByText('Needs Download')).toBeTruthy();
  });

  it('runs the update with live progress, then offers the game', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    const update = backend.defer('perform_full_update');
    await renderPage();
    // The speed is sampled against the clock: held still, a slow machine cannot move it.
    vi.spyOn(Date, 'now').mockReturnValue(Date.now());
    fireEvent.click(mainButton());
    await act(settle);
    expect(backend.callsOf('perform_full_update')[0].args).toMatchObject({
      installPath: '/mods',
      allWorkshopModIds: ['450814997', '463939057'],
    });
    expect(mainButton().textContent).toBe('Updating...');
    expect(screen.queryByTestId('list-download')).toBeNull();
    expect(screen.queryByTestId('patch-notes')).toBeNull();
    // Until the first event, the last phase of the check.
    expect(label()).toBe('Preparing...');

    const steps: [string, unknown, string, string][] = [
      [
        'sync-phase',
        { phase: 'deleting', message: 'Removing: addons/old.pbo', current: 1, total: 1 },
        'Removing old files...',
        '0%',
      ],
      [
        'sync-phase',
        { phase: 'downloading', message: 'Starting downloads...', current: 0, total: 1 },
        'Downloading...',
        '0%',
      ],
      [
        'download-progress',
        {
          phase: 'downloading',
          current: 500,
          total: 1000,
          filename: 'addons/new.pbo',
          fileProgress: 500,
          fileSize: 1000,
          filesCompleted: 0,
          filesTotal: 1,
        },
        'Downloading...',
        '50%',
      ],
      [
        'sync-phase',
        { phase: 'extracting', message: 'Extracting: addons/new.pbo', current: 1, total: 1 },
        'Extracting...',
        '50%',
      ],
      [
        'sync-phase',
        { phase: 'verifying', message: 'Verifying: addons/new.pbo', current: 1, total: 1 },
        'Verifying files... (1/1)',
        '50%',
      ],
      [
        'sync-phase',
        { phase: 'workshop', message: 'Processing 1 workshop mods...', current: 0, total: 1 },
        'Workshop Mods (0/1)...',
        '50%',
      ],
      [
        'sync-phase',
        {
          phase: 'workshop',
          message: 'Processing workshop mod: ace',
          current: 0,
          total: 1,
          workshopId: '463939057',
          workshopName: 'ace',
        },
        'Workshop: Processing workshop mod: ace',
        '50%',
      ],
      [
        'workshop-download-progress',
        {
          workshopId: '463939057',
          name: 'ace',
          bytesDownloaded: 3,
          bytesTotal: 2,
          percent: 150,
          currentMod: 1,
          totalMods: 1,
        },
        'Workshop: Processing workshop mod: ace',
        '150%',
      ],
    ];
    for (const [event, payload, text, shown] of steps) {
      act(() => backend.emit(event, payload));
      expect([label(), percent()], JSON.stringify(payload)).toEqual([text, shown]);
    }
    // Workshop details while the Steam client downloads.
    expect(screen.getByTestId('progress-details').textContent).toBe(
      'Current ModaceMods1/1Downloaded3 B / 2 B',
    );
    expect(screen.getByTestId('current-file').textContent).toBe('Current: addons/new.pbo');

    act(() =>
      backend.emit('sync-phase', {
        phase: 'complete',
        message: 'Update complete!',
        current: 0,
        total: 0,
      }),
    );
    expect(label()).toBe('Complete!');
    expect(screen.getByTestId('progress-details').textContent).toBe(
      'Speed0 B/sFiles0/1Total500 B / 1000 B',
    );
    expect(mainButton().textContent).toBe('Updating...');

    await act(async () => {
      update.resolve(null);
      await settle();
    });
    expect(label()).toBe('All files up to date');
    expect(percent()).toBe('100%');
    expect(bar().style.width).toBe('100%');
    expect(screen.getByTestId('up-to-date').textContent).toContain(
      'Du bist auf dem neuesten Stand!',
    );
    expect(mainButton().textContent).toBe('Play');
  });

  it('one delivery makes one render, and an event that changes nothing shown makes none', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    backend.defer('perform_full_update');
    let commits = 0;
    render(
      <Profiler id="play" onRender={() => (commits += 1)}>
        <MemoryRouter initialEntries={['/play']}>
          <PlayPage />
        </MemoryRouter>
      </Profiler>,
    );
    await act(settle);
    vi.spyOn(Date, 'now').mockReturnValue(Date.now());
    fireEvent.click(mainButton());
    await act(settle);

    const deliver = (globalThis as { __zellwyn_deliver?: (batch: unknown[]) => void })
      .__zellwyn_deliver!;
    const progress = (n: number, phase = 'downloading') => ({
      event: 'download-progress',
      payload: {
        phase,
        current: n * 1024,
        total: 300 * 1024,
        filename: `addons/f${n}.pbo`,
        filesCompleted: n,
        filesTotal: 300,
      },
    });
    const batch = Array.from({ length: 300 }, (_, i) => [
      {
        event: 'sync-phase',
        payload: { phase: 'extracting', message: '', current: i, total: 300 },
      },
      progress(i + 1),
    ]).flat();
    commits = 0;
    await act(async () => {
      deliver(batch);
      await settle();
    });
    expect(commits).toBe(1);
    // Every event reached the store: the last one is what shows.
    expect(screen.getByTestId('current-file').textContent).toBe('Current: addons/f300.pbo');
    expect(screen.getByTestId('progress-details').textContent).toContain('300/300');

    // The same figures again, with a field the page does not read changed.
    commits = 0;
    await act(async () => {
      deliver([progress(300, 'extracting'), progress(300)]);
      await settle();
    });
    expect(commits).toBe(0);
  });

  it('lets the plan go once the update has replaced it', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    const update = backend.defer('perform_full_update');
    await renderPage();
    // The page shows the plan's lists and its figures; a plan of many thousand files must
    // not outlive them in the components that showed it.
    const answered = new WeakRef(usePlayStore.getState().plan!);
    fireEvent.click(mainButton());
    await act(settle);
    await act(async () => {
      update.resolve(null);
      await settle();
    });
    expect(mainButton().textContent).toBe('Play');
    expect(screen.getByTestId('game-version').textContent).toBe('GAME V1.4.0');

    await new Promise((resolve) => setTimeout(resolve, 0));
    collectGarbage();
    expect(answered.deref()).toBeUndefined();
  });

  it('a failed update shows the back end text and offers the same plan again', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    backend.on('perform_full_update', () => {
      throw 'API Error: Download failed for addons/new.pbo. Server returned Status 404. (File might be missing on CDN)';
    });
    await renderPage();
    fireEvent.click(mainButton());
    await act(settle);
    expect(screen.getByTestId('error-box').textContent).toContain('Server returned Status 404');
    expect(mainButton().textContent).toBe('UPDATE(1 MB)');
    expect(screen.getByTestId('list-download')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('error-box')).toBeNull();
  });

  it('the bar: indeterminate while fetching, verifying counts, capped download percent', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.defer('check_for_updates');
    await renderPage();
    const phases: [unknown, string, string, boolean][] = [
      [
        { phase: 'checking', message: 'Fetching manifest...', current: 0, total: 0 },
        'Checking...',
        '',
        true,
      ],
      [
        { phase: 'verifying', message: 'Verifying local files...', current: 0, total: 0 },
        'Verifying files... (0/0)',
        '',
        true,
      ],
      [
        { phase: 'verifying', message: 'Checking file 50/1200...', current: 50, total: 1200 },
        'Verifying files... (50/1200)',
        '4%',
        false,
      ],
      [{ phase: 'idle', message: 'Ready', current: 0, total: 0 }, 'Preparing...', '', true],
      [{ phase: 'error', message: 'Error: x', current: 0, total: 0 }, 'Preparing...', '', true],
    ];
    for (const [payload, text, shown, indeterminate] of phases) {
      act(() => backend.emit('sync-phase', payload));
      // "error" only labels in an update; a check's bar stays indeterminate outside "verifying".
      if ((payload as { phase: string }).phase !== 'error') expect(label()).toBe(text);
      expect(percent()).toBe(shown);
      expect(bar().hasAttribute('data-indeterminate')).toBe(indeterminate);
    }

    act(() =>
      usePlayStore.setState({
        status: 'UPDATING',
        syncPhase: { phase: 'downloading', message: '', current: 0, total: 0 },
      }),
    );
    act(() =>
      backend.emit('download-progress', {
        current: 1300,
        total: 1000,
        filename: 'a',
        filesCompleted: 1,
        filesTotal: 1,
      }),
    );
    expect(percent()).toBe('100%');
    act(() =>
      backend.emit('sync-phase', { phase: 'error', message: 'Error: x', current: 0, total: 0 }),
    );
    expect(label()).toBe('Error occurred');
  });

  it('the first update after start shows the initial figures until an event arrives', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () =>
      plan({ files_to_delete: [{ path: 'x', size: 1, status: 'delete' }] }),
    );
    backend.defer('perform_full_update');
    await renderPage();
    fireEvent.click(mainButton());
    await act(settle);
    expect(screen.getByTestId('progress-details').textContent).toBe('Speed0 B/sTotal0 B / 1 B');
  });

  it('without a mod folder: the configuration box leads to the settings, and nothing is offered', async () => {
    settingsWith({ modInstallPath: null });
    await renderPage();
    expect(screen.getByTestId('config-box').querySelector('b')?.textContent).toBe('Mod Folder');
    expect(screen.queryByTestId('steam-hint')).toBeNull();
    expect(mainButton().textContent).toBe('UPDATE');
    expect(mainButton().disabled).toBe(true);
    fireEvent.click(screen.getByTestId('check-button'));
    fireEvent.click(screen.getByTestId('verify-button'));
    await act(settle);
    expect(backend.names()).toEqual(['scan_arma_profiles']);
    fireEvent.click(screen.getByText('Go to Settings'));
    expect(screen.getByText('settings page')).toBeTruthy();
  });

  it('verify and check buttons run the full and the quick check of the mod folder', async () => {
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => plan());
    backend.on('verify_installed_files', () => workPlan());
    await renderPage();
    fireEvent.click(screen.getByTestId('verify-button'));
    await act(settle);
    expect(mainButton().textContent).toContain('UPDATE');
    fireEvent.click(screen.getByTestId('check-button'));
    await act(settle);
    expect(backend.names().filter((n) => n !== 'scan_arma_profiles')).toEqual([
      'check_for_updates',
      'verify_installed_files',
      'check_for_updates',
    ]);
    expect(mainButton().textContent).toBe('Play');
  });

  it('German texts', async () => {
    changeLanguage('de');
    settingsWith({ modInstallPath: '/mods' });
    backend.on('check_for_updates', () => workPlan());
    await renderPage();
    expect(
      within(screen.getByTestId('list-workshop')).getByText('Download erforderlich'),
    ).toBeTruthy();
    expect(screen.getByTestId('list-up-to-date').textContent).toBe('Aktuell (2 Dateien)');
    expect(screen.getByTitle('Dateiintegrität prüfen')).toBeTruthy();
    act(() => usePlayStore.setState({ status: 'READY' }));
    expect(mainButton().textContent).toBe('Spielen');
  });
});

describe('PlayPage game start', () => {
  it("saves a name picked just now before the game starts; a failed start shows the back end's text", async () => {
    settingsWith({ modInstallPath: '/mods', characterName: 'Max Mustermann' });
    backend.on('check_for_updates', () => plan());
    await renderPage();
    fireEvent.click(screen.getByTestId('name-picker'));
    fireEvent.click(screen.getByText('Anna Berg'));
    expect(screen.getByTestId('name-picker').textContent).toContain('Anna Berg');
    fireEvent.click(mainButton());
    await act(settle);
    expect(
      backend.names().filter((n) => n !== 'scan_arma_profiles' && n !== 'check_for_updates'),
    ).toEqual(['save_settings', 'launch_game']);
    expect(saved[0].characterName).toBe('Anna Berg');

    backend.on('launch_game', () => {
      throw 'Launch Failed: Arma 3 executable not found at /games/arma3battleye.exe';
    });
    fireEvent.click(mainButton());
    await act(settle);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to launch game:',
      'Launch Failed: Arma 3 executable not found at /games/arma3battleye.exe',
    );
    // The save before the first start showed its own toast; the failed start adds its text.
    expect(useToastStore.getState().toasts.filter((t) => t.type === 'error')).toMatchObject([
      { message: 'Launch Failed: Arma 3 executable not found at /games/arma3battleye.exe' },
    ]);
    expect(mainButton().textContent).toBe('Play');
    expect(usePlayStore.getState().status).toBe('READY');
    expect(usePlayStore.getState().error).toBeNull();
  });
});

describe('PlayPage character name', () => {
  it.each<[string, NameCheck]>([
    ['Max Mustermann', 'valid'],
    ['Jean-Luc Picard', 'valid'],
    ["O'Neil Smith", 'valid'],
    ['Anna Maria Berg', 'valid'],
    ['  Anna   Berg ', 'valid'],
    ['Max', 'invalid'],
    ['A Smith', 'invalid'],
    ['José Díaz', 'invalid'],
    ['One Two Three Four', 'invalid'],
    ['Max Mustermann2', 'invalid'],
    ['', 'empty'],
    ['   ', 'empty'],
  ])('%j is %s', async (name, check) => {
    expect(checkCharacterName(name)).toBe(check);
    // No profile bears the saved name, so the field shows it, coloured by the check.
    settingsWith({ modInstallPath: null, characterName: name });
    backend.on('scan_arma_profiles', () => []);
    await renderPage();
    if (name === '') {
      expect(screen.getByTestId('name-picker').textContent).toContain('Select profile...');
      fireEvent.click(screen.getByTestId('name-picker'));
      fireEvent.click(screen.getByText('Custom name...'));
    }
    const field = screen.getByTestId('name-field') as HTMLInputElement;
    expect(field.value).toBe(name);
    expect(field.dataset.check).toBe(check);
    const hints = {
      valid: null,
      invalid: 'Use format: FirstName LastName or FirstName SecondName LastName',
      empty: 'Please enter your RP name',
    };
    expect(screen.queryByTestId('name-hint')?.textContent ?? null).toBe(hints[check]);
    // Never in the way of an update or the game.
    act(() => usePlayStore.setState({ status: 'READY' }));
    expect(mainButton().disabled).toBe(false);
  });
});
