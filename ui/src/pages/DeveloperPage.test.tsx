import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../components/developer/VersionHistoryTab';
import {
  initialState as initialDeveloperState,
  workshopIdNumber,
  useDeveloperStore,
  type LocalChange,
  type WorkshopEntry,
} from '../stores/developerStore';
import { initialSettings, resetSettingsStore, useSettingsStore } from '../stores/settingsStore';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import { AppRoutes } from '../app/AppRoutes';
import { DeveloperPage } from './DeveloperPage';

const mod = (id: string, sizeBytes = 1000): WorkshopEntry => ({
  id,
  title: `Mod ${id}`,
  previewUrl: '',
  fileSize: '1 KB',
  sizeBytes,
  updated: '2025-01-05',
});

const manifest = (ids: string[], version = '2.0.0') => ({
  version,
  timestamp: '2025-01-05T14:30:00Z',
  files: [],
  workshop_mods: ids.map((id) => mod(id)),
});

let backend: FakeBackend;

beforeEach(() => {
  useDeveloperStore.setState(initialDeveloperState());
  resetSettingsStore();
  useSettingsStore.setState({ settings: { ...initialSettings(), devModePath: '/home/dev/pack' } });
  backend = new FakeBackend({
    get_live_manifest: () => manifest([]),
    get_version_history: () => ({ versions: [] }),
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

async function renderPage() {
  const view = render(<DeveloperPage />);
  await act(settle);
  return view;
}

async function openTab(label: string) {
  fireEvent.click(screen.getByRole('tab', { name: label }));
  await act(settle);
}

const panel = () => within(screen.getByTestId('release-panel'));
const sections = () =>
  panel()
    .queryAllByTestId('summary-section')
    .map((s) =>
      [...s.querySelectorAll('span[title]')].map(
        (r) => `${s.firstChild!.firstChild!.textContent}: ${r.textContent}`,
      ),
    )
    .flat();

describe('DeveloperPage: tabs', () => {
  it('is the page of the route "/developer", on the Local Mods tab', async () => {
    render(
      <MemoryRouter initialEntries={['/developer']}>
        <AppRoutes />
      </MemoryRouter>,
    );
    await act(settle);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
      'Local Mods',
      'Workshop Mods',
      'Version History',
      'Launcher Update',
    ]);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Local Mods');
  });

  it('without a dev mode path the first three tabs show the hint, beside the release panel', async () => {
    useSettingsStore.setState({ settings: { ...initialSettings(), devModePath: '' } });
    await renderPage();
    for (const tab of ['Local Mods', 'Workshop Mods', 'Version History']) {
      await openTab(tab);
      expect(screen.getByText("Please set 'Dev Mode Path' in Settings first.")).toBeTruthy();
      expect(screen.queryByText('Scan for Changes')).toBeNull();
      expect(screen.getByTestId('release-panel')).toBeTruthy();
    }
    await openTab('Launcher Update');
    expect(screen.getByText('Publish Launcher Update')).toBeTruthy();
    expect(screen.queryByText("Please set 'Dev Mode Path' in Settings first.")).toBeNull();
    expect(screen.queryByTestId('release-panel')).toBeNull();
    // The tabs that need the path never fetch: only the release panel did.
    expect(backend.names()).toEqual(['get_live_manifest']);
  });

  it('keeps the release panel among the first three tabs and makes it anew after the launcher tab', async () => {
    await renderPage();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Local Mods');
    await openTab('Version History');
    await openTab('Local Mods');
    expect(backend.names()).toEqual(['get_live_manifest', 'get_version_history']);
    await openTab('Launcher Update');
    await openTab('Local Mods');
    expect(backend.callsOf('get_live_manifest')).toHaveLength(2);
  });
});

describe('DeveloperPage: local changes', () => {
  it('lists each change with its badge and size in KB', async () => {
    useDeveloperStore.setState({
      localChanges: [
        { path: 'addons/a.pbo', status: 'Added', size: 1536 },
        { path: 'addons/b.pbo', status: 'Deleted', size: 0 },
        { path: 'addons/c.pbo', status: 'Renamed', size: 10 },
      ],
    });
    await renderPage();
    const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual([
      '+Addedaddons/a.pbo1.5 KB',
      '-Deletedaddons/b.pbo0.0 KB',
      '=Renamedaddons/c.pbo0.0 KB',
    ]);
    const renamed = screen.getAllByTestId('change-status')[2];
    expect(renamed.className).toContain('text-zinc-400');
  });

  it('a scan ends without changes; the Workshop tab shows why', async () => {
    await renderPage();
    const scan = backend.defer('scan_dev_changes');
    fireEvent.click(screen.getByText('Scan for Changes'));
    await act(settle);
    backend.emit('scan-progress', { phase: 'hashing', current: 1, total: 4 });
    await act(settle);
    expect(screen.getByRole('button', { name: '25%' }).hasAttribute('disabled')).toBe(true);
    expect((screen.getByTestId('scan-fill') as HTMLElement).style.width).toBe('25%');
    scan.reject('Command scan_dev_changes not found');
    await act(settle);
    expect(screen.getByText('Scan for Changes')).toBeTruthy();
    expect(screen.getByText('No changes detected or scan not run.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    await openTab('Workshop Mods');
    expect(screen.getByRole('alert').textContent).toBe('Command scan_dev_changes not found');
  });

  it('the real refusal of the undefined scan command reads the same', async () => {
    await renderPage();
    fireEvent.click(screen.getByText('Scan for Changes'));
    await act(settle);
    await openTab('Workshop Mods');
    expect(screen.getByRole('alert').textContent).toBe('Command scan_dev_changes not found');
  });
});

describe('DeveloperPage: Workshop items', () => {
  it('lists live items missing from the included list as removed; Restore appends them', async () => {
    backend.on('get_live_manifest', () => manifest(['A', 'B', 'C']));
    useDeveloperStore.setState({ workshopMods: [mod('A'), mod('D')], previewMod: mod('Q') });
    await renderPage();
    await openTab('Workshop Mods');

    const removed = () =>
      screen.queryAllByTestId('removed-row').map((r) => within(r).getByTitle(/^Mod/).textContent);
    const included = () =>
      screen
        .getAllByTestId('included-row')
        .map(
          (r) =>
            `${r.querySelector('p')!.textContent}${within(r).queryByText('LIVE') ? ' LIVE' : ''}`,
        );
    expect(removed()).toEqual(['Mod B', 'Mod C']);
    expect(within(screen.getByTestId('removed-section')).getByText('2 items')).toBeTruthy();
    expect(included()).toEqual(['Mod A LIVE', 'Mod D']);

    fireEvent.click(within(screen.getAllByTestId('removed-row')[0]).getByText('Restore'));
    expect(included()).toEqual(['Mod A LIVE', 'Mod D', 'Mod B LIVE']);
    expect(removed()).toEqual(['Mod C']);
    expect(useDeveloperStore.getState().workshopMods.map((m) => m.id)).toEqual(['A', 'D', 'B']);
    expect(screen.getByTestId('preview-card')).toBeTruthy();
  });

  it('queries as typed; a found item can be added once, a refused one shows the fixed text', async () => {
    backend.on('query_workshop_mod', (args) => ({
      ...mod(String(args.id).trim()),
      title: 'Found',
    }));
    await renderPage();
    await openTab('Workshop Mods');
    fireEvent.change(screen.getByPlaceholderText('Enter Steam Workshop ID (e.g. 3157163173)'), {
      target: { value: ' 42' },
    });
    fireEvent.click(screen.getByText('Query'));
    await act(settle);
    expect(backend.callsOf('query_workshop_mod')[0].args).toEqual({ id: ' 42' });
    const card = within(screen.getByTestId('preview-card'));
    expect(card.getByText('NO IMG')).toBeTruthy();
    expect(card.getByText('Size: 1 KB • Updated: 2025-01-05')).toBeTruthy();
    fireEvent.click(card.getByText('Add to Manifest'));
    expect(screen.queryByTestId('preview-card')).toBeNull();
    expect(screen.getAllByTestId('included-row')).toHaveLength(1);

    fireEvent.click(screen.getByText('Query'));
    await act(settle);
    expect(within(screen.getByTestId('preview-card')).getByText('Already Added')).toBeTruthy();
    expect(screen.queryByText('Add to Manifest')).toBeNull();

    backend.on('query_workshop_mod', () => {
      throw new Refusal('API Error: Workshop item not found');
    });
    fireEvent.click(screen.getByText('Query'));
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe('Mod not found or Steam API error');
    expect(screen.queryByTestId('preview-card')).toBeNull();
  });

  it('shows the folder buttons only in unlocked developer mode, and sends exact ids only', async () => {
    backend.on('open_workshop_mod_folder', () => null);
    useDeveloperStore.setState({
      workshopMods: [mod('3157163173'), mod('9007199254740993')],
      previewMod: mod('3157163173'),
    });
    await renderPage();
    await openTab('Workshop Mods');
    expect(screen.queryAllByTitle('Show in folder')).toHaveLength(0);

    act(() => useSettingsStore.setState({ devModeUnlocked: true }));
    expect(screen.getByText('Show in Folder')).toBeTruthy();
    const folderButtons = screen.getAllByTitle('Show in folder');
    expect(folderButtons).toHaveLength(3);
    for (const button of folderButtons) fireEvent.click(button);
    await act(settle);
    expect(backend.callsOf('open_workshop_mod_folder').map((c) => c.args)).toEqual([
      { workshopId: 3157163173 },
      { workshopId: 3157163173 },
    ]);
  });

  it.each([
    ['3157163173', 3157163173],
    ['007', 7],
    ['9007199254740991', 9007199254740991],
    ['9007199254740993', null],
    ['', null],
    [' 1', null],
    ['1e3', null],
    ['-1', null],
  ])('the id %j goes out as %j', (id, expected) => {
    expect(workshopIdNumber(id)).toBe(expected);
  });
});

describe('DeveloperPage: version history', () => {
  const history = {
    versions: [
      {
        version: '2.0.0',
        timestamp: '2025-03-01T10:00:00Z',
        description: 'Big patch',
        file_count: 12,
        workshop_mod_count: 3,
      },
      { version: '1.0.0', timestamp: 'not a date', file_count: 10, workshop_mod_count: 2 },
    ],
  };
  const entries = () => screen.getAllByTestId('version-entry');
  const header = (i: number) => within(entries()[i]).getAllByRole('button')[0];

  it('marks the first entry LATEST and shows its figures', async () => {
    backend.on('get_version_history', () => history);
    await renderPage();
    await openTab('Version History');
    expect(entries()).toHaveLength(2);
    expect(within(entries()[0]).queryByText('LATEST')).toBeTruthy();
    expect(within(entries()[1]).queryByText('LATEST')).toBeNull();
    expect(within(entries()[0]).getByText('12 files')).toBeTruthy();
    expect(within(entries()[0]).getByText('Big patch')).toBeTruthy();
    expect(within(entries()[1]).getByText('Invalid Date')).toBeTruthy();
  });

  it.each([
    ['the later answer first', ['2.0.0', '1.0.0']],
    ['the earlier answer first', ['1.0.0', '2.0.0']],
  ])('switching entries shows only the last one asked for (%s)', async (_, order) => {
    backend.on('get_version_history', () => history);
    const pending = new Map<string, (value: unknown) => void>();
    backend.on(
      'get_manifest_for_version',
      (args) => new Promise((resolve) => pending.set(args.version as string, resolve)),
    );
    await renderPage();
    await openTab('Version History');

    fireEvent.click(header(0));
    await act(settle);
    fireEvent.click(header(1));
    await act(settle);
    expect(screen.getAllByTestId('version-details')).toHaveLength(1);
    expect(within(entries()[1]).getByText('Loading manifest...')).toBeTruthy();

    for (const version of order) {
      await act(async () => {
        pending.get(version)!({
          version,
          timestamp: '',
          description: `Notes of ${version}`,
          files: [],
          workshop_mods: [],
        });
        await settle();
      });
    }
    expect(screen.getAllByTestId('version-details').map((d) => d.textContent)).toEqual([
      'Patch NotesNotes of 1.0.0',
    ]);
    expect(within(entries()[1]).getByRole('button', { expanded: true })).toBeTruthy();
  });

  it('shows the details present, closes on a second click, and says when they cannot be loaded', async () => {
    backend.on('get_version_history', () => history);
    backend.on('get_manifest_for_version', (args) => {
      if (args.version === '1.0.0')
        throw new Refusal('API Error: Manifest for version 1.0.0 not found');
      return {
        version: '2.0.0',
        timestamp: '',
        description: '',
        files: [{ path: 'addons/a.pbo', size: 1536, compressed_size: 1, hash: 'h', url: 'u' }],
        workshop_mods: [{ id: '7', title: '', name: 'Named', preview_url: '', previewUrl: '' }],
      };
    });
    await renderPage();
    await openTab('Version History');
    fireEvent.click(header(0));
    await act(settle);
    const details = within(screen.getByTestId('version-details'));
    expect(details.queryByText('Patch Notes')).toBeNull();
    expect(details.getByText('Workshop Mods (1)')).toBeTruthy();
    expect(details.getByText('Named')).toBeTruthy();
    expect(details.getByText('Files (1)')).toBeTruthy();
    expect(details.getByText('1.5 KB')).toBeTruthy();

    fireEvent.click(header(0));
    expect(screen.queryByTestId('version-details')).toBeNull();

    fireEvent.click(header(1));
    await act(settle);
    expect(screen.getByText('Could not load manifest for this version.')).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith(
      'Failed to load manifest for version:',
      '1.0.0',
      'API Error: Manifest for version 1.0.0 not found',
    );
  });

  it('a failed history fetch shows the empty history', async () => {
    backend.on('get_version_history', () => {
      throw new Refusal('API Error: Failed: refused');
    });
    await renderPage();
    await openTab('Version History');
    expect(screen.getByText('No versions published yet')).toBeTruthy();
    expect(screen.getByText('Build and submit your first patch to see it here.')).toBeTruthy();
  });

  it('formats a timestamp in US English on the 12-hour clock', () => {
    expect(formatTimestamp(new Date(2025, 0, 5, 14, 30).toISOString())).toBe(
      'Jan 5, 2025, 02:30 PM',
    );
    expect(formatTimestamp('garbage')).toBe('Invalid Date');
  });
});

describe('DeveloperPage: release panel', () => {
  const changes = (...list: [string, number][]): LocalChange[] =>
    list.map(([status, size], i) => ({ path: `file${i}.pbo`, status, size }));

  it.each<[string, string[], string[], LocalChange[], string[], string, boolean]>([
    [
      'included A, D against live A, B',
      ['A', 'D'],
      ['A', 'B'],
      [],
      [
        'Workshop Added: [WS] Mod D',
        'Workshop Removed: [WS] Mod B',
        'Workshop Unchanged: [WS] Mod A',
      ],
      '1000 B',
      true,
    ],
    [
      'equal lists and no local changes',
      ['A'],
      ['A'],
      [],
      ['Workshop Unchanged: [WS] Mod A'],
      '0 B',
      false,
    ],
    [
      'equal lists and local changes',
      [],
      [],
      changes(['Added', 1000], ['Deleted', 2000], ['Unchanged', 5000]),
      ['Files Added: file0.pbo', 'Files Deleted: file1.pbo'],
      '2.93 KB',
      true,
    ],
    ['a status outside the four', [], [], changes(['Renamed', 10]), [], '10 B', true],
  ])('%s', async (_, included, live, localChanges, listed, total, enabled) => {
    backend.on('get_live_manifest', () => manifest(live));
    useDeveloperStore.setState({ workshopMods: included.map((id) => mod(id)), localChanges });
    await renderPage();
    expect(sections()).toEqual(listed);
    expect(panel().getByTestId('total-size').textContent).toBe(total);
    expect(panel().queryByText('No changes staged') !== null).toBe(!enabled);
    expect(panel().getByText('SUBMIT PATCH').hasAttribute('disabled')).toBe(!enabled);
  });

  it('shows the live version, marks a target equal to it, and submits what stands', async () => {
    backend.on('get_live_manifest', () => manifest([], '2.0.0'));
    useDeveloperStore.setState({ localChanges: changes(['Added', 1]) });
    await renderPage();
    expect(panel().getByTestId('live-version').textContent).toBe('v2.0.0');
    fireEvent.change(panel().getByPlaceholderText('e.g. 1.0.1'), { target: { value: '2.0.0' } });
    expect(panel().getByText('Same as Live')).toBeTruthy();
    fireEvent.change(panel().getByPlaceholderText('Brief description of changes...'), {
      target: { value: 'notes' },
    });

    const build = backend.defer('submit_build');
    fireEvent.click(panel().getByText('SUBMIT PATCH'));
    await act(settle);
    backend.emit('build-progress', { stage: 'upload', currentBytes: 1572864, totalBytes: 3145728 });
    await act(settle);
    const footer = within(panel().getByTestId('build-progress'));
    expect(footer.getByText('68%')).toBeTruthy();
    expect(footer.getByText('Uploading: 1.5 MB / 3 MB')).toBeTruthy();
    expect(backend.callsOf('submit_build')[0].args).toMatchObject({
      version: '2.0.0',
      desc: 'notes',
    });

    build.reject('Command submit_build not found');
    await act(settle);
    expect(panel().getByText('SUBMIT PATCH')).toBeTruthy();
    expect(panel().queryByRole('alert')).toBeNull();
    await openTab('Workshop Mods');
    expect(screen.getByRole('alert').textContent).toBe('Command submit_build not found');
  });

  it('a failed live fetch reads "vUnknown" in green and counts every included item as added', async () => {
    backend.on('get_live_manifest', () => {
      throw new Refusal('API Error: Failed: refused');
    });
    useDeveloperStore.setState({ workshopMods: [mod('A')] });
    await renderPage();
    expect(panel().getByTestId('live-version').textContent).toBe('vUnknown');
    expect(panel().getByTestId('live-version').className).toContain('text-green-400');
    expect(sections()).toEqual(['Workshop Added: [WS] Mod A']);
  });

  it('without an answer yet the live version reads "v---" in grey', async () => {
    backend.defer('get_live_manifest');
    await renderPage();
    expect(panel().getByTestId('live-version').textContent).toBe('v---');
    expect(panel().getByTestId('live-version').className).toContain('text-zinc-500');
  });
});

describe('DeveloperPage: launcher publishing', () => {
  const field = (placeholder: string) =>
    screen.getByPlaceholderText(placeholder) as HTMLInputElement;
  const fill = (version: string, path: string, signature: string) => {
    fireEvent.change(field('e.g. 2.0.5'), { target: { value: version } });
    fireEvent.change(field('Path to NSIS installer...'), { target: { value: path } });
    fireEvent.change(field('Paste the .sig file content here...'), {
      target: { value: signature },
    });
  };
  const publishButton = () => screen.getByText('PUBLISH UPDATE').closest('button')!;

  beforeEach(async () => {
    await renderPage();
    await openTab('Launcher Update');
  });

  it.each([
    ['all empty', ['', '', ''], true, null],
    ['a version of blanks', ['   ', 'C:/setup.exe', 'sig'], false, 'Version is required'],
    ['a path of blanks', ['2.0.5', ' ', 'sig'], false, 'Installer path is required'],
    ['a signature of blanks', ['2.0.5', 'C:/setup.exe', '\n'], false, 'Signature is required'],
  ])('%s', async (_, [version, path, signature], disabled, message) => {
    fill(version, path, signature);
    expect(publishButton().hasAttribute('disabled')).toBe(disabled);
    if (disabled) return;
    fireEvent.click(publishButton());
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(backend.callsOf('publish_launcher_update')).toHaveLength(0);
  });

  it('a complete publish shows the "not found" text and keeps the form', async () => {
    fill(' 2.0.5 ', 'C:/setup.exe', 'sig');
    fireEvent.change(field('Brief description of what changed...'), {
      target: { value: ' notes ' },
    });
    fireEvent.click(publishButton());
    await act(settle);
    expect(backend.callsOf('publish_launcher_update')[0].args).toEqual({
      version: '2.0.5',
      notes: 'notes',
      installerPath: 'C:/setup.exe',
      signature: 'sig',
    });
    expect(screen.getByRole('alert').textContent).toBe('Command publish_launcher_update not found');
    expect(field('e.g. 2.0.5').value).toBe(' 2.0.5 ');
    expect(publishButton().hasAttribute('disabled')).toBe(false);
  });

  it('shows progress while publishing and the success view after, until Publish Another', async () => {
    const publish = backend.defer('publish_launcher_update');
    fill('2.0.5', 'C:/setup.exe', 'sig');
    fireEvent.click(publishButton());
    await act(settle);
    expect(screen.getByText('Publishing...').closest('button')!.hasAttribute('disabled')).toBe(
      true,
    );
    backend.emit('launcher-publish-progress', 'Uploading installer...');
    await act(settle);
    expect(screen.getByTestId('publish-status').textContent).toBe('Uploading installer...');
    publish.resolve(null);
    await act(settle);
    expect(screen.getByText('v2.0.5 published successfully!')).toBeTruthy();
    fireEvent.click(screen.getByText('Publish Another'));
    expect(field('e.g. 2.0.5').value).toBe('');
  });

  it.each([
    ['a signature with a trailing line break', ['/dl/setup.exe'], 'SIG\n', '/dl/setup.exe', 'SIG'],
    ['no signature file', ['/dl/setup.exe'], null, '/dl/setup.exe', 'old'],
    ['a cancelled dialog', [null], 'SIG', 'old.exe', 'old'],
  ])('Browse with %s', async (_, [answer], sig, path, signature) => {
    fill('', 'old.exe', 'old');
    backend.on('open_file_dialog', () => answer);
    backend.on('read_text_file', () => {
      if (sig === null) throw new Refusal('IO Error: No such file or directory (os error 2)');
      return sig;
    });
    fireEvent.click(screen.getByText('Browse'));
    await act(settle);
    expect(field('Path to NSIS installer...').value).toBe(path);
    expect(field('Paste the .sig file content here...').value).toBe(signature);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(backend.callsOf('open_file_dialog')[0].args).toEqual({
      title: 'Select NSIS Installer',
      filters: [['Installer', ['exe']]],
    });
    if (answer)
      expect(backend.callsOf('read_text_file')[0].args).toEqual({ path: '/dl/setup.exe.sig' });
  });

  it('a failed dialog says so', async () => {
    backend.on('open_file_dialog', () => {
      throw new Refusal('Internal Error: Dialog communication failed');
    });
    fireEvent.click(screen.getByText('Browse'));
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe('Failed to open file dialog');
  });

  it('listens for progress only while the panel is shown', async () => {
    expect(backend.listenerCount('launcher-publish-progress')).toBe(1);
    await openTab('Local Mods');
    expect(backend.listenerCount('launcher-publish-progress')).toBe(0);
  });
});
