import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { downloadLimitOf } from '../components/settings/downloadLimit';
import {
  initialState as initialLauncherUpdateState,
  useLauncherUpdateStore,
} from '../stores/launcherUpdateStore';
import {
  initialSettings,
  resetSettingsStore,
  useSettingsStore,
  type Settings,
} from '../stores/settingsStore';
import { initialState as initialToastState, useToastStore } from '../stores/toastStore';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import { SettingsPage } from './SettingsPage';

const stored = (over: Partial<Settings> = {}): Settings => ({
  ...initialSettings(),
  tosAccepted: true,
  armaFixedLaunchArgs: '-name={{character_name}}',
  modInstallPath: '/home/p/mods',
  ...over,
});

let backend: FakeBackend;
let saved: Settings[];

const toasts = () => useToastStore.getState().toasts.map((t) => [t.message, t.type]);
const paths = () => screen.getAllByTestId('path-value').map((p) => p.textContent);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

async function renderPage() {
  const view = render(<SettingsPage />);
  await act(settle);
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsStore();
  useLauncherUpdateStore.setState(initialLauncherUpdateState());
  useToastStore.setState(initialToastState());
  saved = [];
  backend = new FakeBackend({
    get_settings: () => stored(),
    save_settings: (args) => void saved.push(args.settings as Settings),
    'plugin:shell|open': () => null,
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SettingsPage', () => {
  it('reads the settings again on every opening, showing the loading text meanwhile', async () => {
    backend.on('get_settings', () => stored({ armaPath: null }));
    const first = await renderPage();
    expect(paths()).toEqual(['No path selected', '/home/p/mods']);
    expect(screen.queryByText('Dev Mode Path (Source)')).toBeNull();
    first.unmount();

    const answer = backend.defer('get_settings');
    await renderPage();
    expect(screen.getByText('Configuration')).toBeTruthy();
    expect(screen.getByText('Loading preferences...')).toBeTruthy();
    expect(screen.queryByTestId('path-value')).toBeNull();
    await act(async () => {
      answer.resolve(stored({ armaPath: '/games/arma3' }));
      await settle();
    });
    expect(paths()).toEqual(['/games/arma3', '/home/p/mods']);
    expect(backend.callsOf('get_settings')).toHaveLength(2);
  });

  it('Browse picks a folder through the system dialog and saves at once and again later', async () => {
    await renderPage();
    backend.on('open_folder_dialog', () => '/games/arma3');
    fireEvent.click(screen.getAllByText('Browse')[0]);
    await act(settle);
    expect(backend.callsOf('open_folder_dialog')[0].args).toEqual({ title: 'Select arma folder' });
    expect(paths()[0]).toBe('/games/arma3');
    expect(saved.map((s) => s.armaPath)).toEqual(['/games/arma3']);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved.map((s) => s.armaPath)).toEqual(['/games/arma3', '/games/arma3']);

    backend.on('open_folder_dialog', () => null);
    fireEvent.click(screen.getAllByText('Browse')[1]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(backend.callsOf('open_folder_dialog')[1].args).toEqual({ title: 'Select mods folder' });
    expect(paths()[1]).toBe('/home/p/mods');
    expect(saved).toHaveLength(2);
  });

  it('launch parameters are kept as typed and saved once, 600 ms after the last keystroke', async () => {
    await renderPage();
    for (const text of ['-', '-no', '-noPause  "C:\\x y"']) {
      fireEvent.change(field('Launch Parameters'), { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(200));
    }
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(saved).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saved).toEqual([stored({ launchParams: '-noPause  "C:\\x y"' })]);
    expect(toasts()).toEqual([['Settings saved', 'success']]);
  });

  it.each<[string, number]>([
    ['12', 12],
    ['12.7', 12],
    ['', 0],
    ['-5', 0],
    ['abc', 0],
    ['1e40', Number.MAX_SAFE_INTEGER],
  ])('the download limit %j is stored as %d', async (text, value) => {
    expect(downloadLimitOf(text)).toBe(value);
    await renderPage();
    fireEvent.change(field('Download Limit (MBit/s)'), { target: { value: text } });
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved.map((s) => s.maxDownloadSpeed)).toEqual([value]);
  });

  it('German switches the page at once, shows the German flag and saves the language later', async () => {
    await renderPage();
    expect(screen.getByTestId('language-flag').dataset.flag).toBe('uk');
    fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'de' } });
    expect(screen.getByText('Konfiguration')).toBeTruthy();
    expect(screen.getByText('Änderungen speichern')).toBeTruthy();
    expect(screen.getByTestId('language-flag').dataset.flag).toBe('de');
    expect(saved).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved.map((s) => s.language)).toEqual(['de']);
  });

  it('the switches store the opposite of their value', async () => {
    backend.on('get_settings', () => stored({ launcherAutoUpdate: false }));
    await renderPage();
    const autoUpdate = screen.getByRole('switch', { name: 'Automatic Updates' });
    const threads = screen.getByRole('switch', { name: 'Enable Multithreading' });
    expect([autoUpdate.getAttribute('aria-checked'), threads.getAttribute('aria-checked')]).toEqual(
      ['false', 'true'],
    );
    fireEvent.click(threads);
    fireEvent.click(autoUpdate);
    expect([autoUpdate.getAttribute('aria-checked'), threads.getAttribute('aria-checked')]).toEqual(
      ['true', 'false'],
    );
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved).toEqual([stored({ launcherAutoUpdate: true, multithreadingEnabled: false })]);
  });

  it('shows the version and checks for a launcher update with a report; disabled while checking', async () => {
    const check = backend.defer('plugin:updater|check');
    await renderPage();
    expect(screen.getByText('Current Version:', { exact: false }).textContent).toBe(
      'Current Version: ...',
    );
    act(() => useLauncherUpdateStore.setState({ currentVersion: '2.0.9' }));
    expect(screen.getByText('Current Version:', { exact: false }).textContent).toBe(
      'Current Version: 2.0.9',
    );
    const button = screen.getByText('Check now').closest('button')!;
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await act(async () => {
      check.resolve(null);
      await settle();
    });
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(button.disabled).toBe(false);
    expect(toasts()).toEqual([['Launcher is up to date', 'info']]);
  });

  it('Save Changes saves at once, beside the delayed save of an edit', async () => {
    await renderPage();
    fireEvent.change(field('Launch Parameters'), { target: { value: '-window' } });
    fireEvent.click(screen.getByText('Save Changes'));
    await act(settle);
    expect(saved).toEqual([stored({ launchParams: '-window' })]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved).toHaveLength(2);
  });

  it('the legal links open the community pages in their order', async () => {
    await renderPage();
    const section = screen.getByText('Legal Information').closest('section')!;
    for (const button of within(section).getAllByRole('button')) fireEvent.click(button);
    await act(settle);
    expect(backend.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual(
      [
        '/imprint',
        '/privacy',
        '/disclaimer',
        '/tos',
        '/endbenutzerlizenzvereinbarung',
        '/monetization',
      ].map((p) => `https://zellwyn.example${p}`),
    );
    expect(
      within(section)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual([
      'Imprint',
      'Privacy Policy',
      'Disclaimer',
      'Terms of Service',
      'EULA',
      'Monetization Rules',
    ]);
  });
});

describe('SettingsPage legal agreements', () => {
  const badge = () => screen.getByTestId('tos-badge').textContent;

  it('Cancel closes the question and nothing else', async () => {
    await renderPage();
    expect(badge()).toBe('Accepted');
    fireEvent.click(screen.getByText('Revoke acceptance'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Revoke Legal Agreements?')).toBeTruthy();
    // The backdrop does not close this one.
    fireEvent.click(screen.getByTestId('dialog-backdrop'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Cancel'));
    await act(settle);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useSettingsStore.getState().tosAccepted).toBe(true);
    expect(backend.names()).toEqual(['get_settings']);
  });

  it('Revoke & Exit records the revocation, writes a pending save, then closes', async () => {
    backend.on('revoke_tos', () => null);
    backend.on('close_app', () => null);
    await renderPage();
    fireEvent.change(field('Launch Parameters'), { target: { value: '-window' } });
    fireEvent.click(screen.getByText('Revoke acceptance'));
    fireEvent.click(screen.getByText('Revoke & Exit'));
    await act(settle);
    expect(backend.names()).toEqual(['get_settings', 'revoke_tos', 'save_settings', 'close_app']);
    expect(saved[0]).toMatchObject({ tosAccepted: false, launchParams: '-window' });
    expect(badge()).toBe('Not Accepted');
    expect(screen.queryByText('Revoke acceptance')).toBeNull();
  });

  it('a refused revocation keeps the launcher open and says so', async () => {
    backend.on('revoke_tos', () => {
      throw new Refusal('IO Error: Read-only file system (os error 30)');
    });
    await renderPage();
    fireEvent.click(screen.getByText('Revoke acceptance'));
    fireEvent.click(screen.getByText('Revoke & Exit'));
    await act(settle);
    expect(backend.names()).toEqual(['get_settings', 'revoke_tos']);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(badge()).toBe('Accepted');
    expect(toasts()).toEqual([['Failed to save settings', 'error']]);
  });
});

describe('SettingsPage developer access', () => {
  const submit = () =>
    screen.getByRole('button', { name: /Unlock Developer Mode|Verifying.../ }) as HTMLButtonElement;
  const password = () => screen.getByPlaceholderText('Password') as HTMLInputElement;

  it('every password is refused, since the back end has no check; the text is never logged', async () => {
    await renderPage();
    fireEvent.click(screen.getByTestId('dev-unlock'));
    expect(within(screen.getByRole('dialog')).getByText('Developer Access')).toBeTruthy();
    expect(document.activeElement).toBe(password());
    expect(submit().disabled).toBe(true);
    fireEvent.change(password(), { target: { value: 'hunter2-secret' } });
    expect(password().type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password().type).toBe('text');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.submit(password());
    expect(submit().textContent).toBe('Verifying...');
    expect(submit().disabled).toBe(true);
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe('Invalid password');
    expect(password().value).toBe('');
    expect(submit().textContent).toBe('Unlock Developer Mode');
    expect(useSettingsStore.getState().devModeUnlocked).toBe(false);
    expect(screen.queryByText('Dev Mode Path (Source)')).toBeNull();
    expect(console.error).toHaveBeenCalledWith(
      '[SettingsStore] Failed to verify dev password:',
      'Command verify_dev_password not found',
    );
    const logged = [console.log, console.warn, console.error].flatMap((f) =>
      vi.mocked(f).mock.calls.flat().map(String),
    );
    expect(logged.some((line) => line.includes('hunter2-secret'))).toBe(false);
  });

  it('a true answer unlocks and shows the developer folder row; backdrop and X close', async () => {
    backend.on('verify_dev_password', () => true);
    await renderPage();
    fireEvent.click(screen.getByTestId('dev-unlock'));
    fireEvent.click(screen.getByTestId('dialog-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByTestId('dev-unlock'));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByTestId('dev-unlock'));
    fireEvent.change(password(), { target: { value: 'x' } });
    fireEvent.submit(password());
    await act(settle);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Dev Mode Path (Source)')).toBeTruthy();
    expect(paths()).toEqual(['No path selected', '/home/p/mods', 'No path selected']);
  });
});
