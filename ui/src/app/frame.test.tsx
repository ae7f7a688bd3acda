import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { changeLanguage, i18n } from '../i18n';
import {
  initialState as initialLauncherUpdateState,
  useLauncherUpdateStore,
} from '../stores/launcherUpdateStore';
import { initialSettings, resetSettingsStore, useSettingsStore } from '../stores/settingsStore';
import { FakeBackend, settle } from '../test/fakeBackend';
import { App } from './App';
import { DRAG_REGION_ATTRIBUTE } from './Layout';
import { isActivePath } from './navigation';

let backend: FakeBackend;

beforeEach(() => {
  resetSettingsStore();
  useLauncherUpdateStore.setState(initialLauncherUpdateState());
  backend = new FakeBackend({
    get_settings: () => ({ ...initialSettings(), tosAccepted: true }),
    get_launcher_version: () => '2.0.9',
    'plugin:updater|check': () => null,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

async function renderAt(path: string) {
  const view = render(
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>,
  );
  await act(settle);
  return view;
}

const sidebar = () => within(screen.getByRole('complementary'));
const entries = () =>
  sidebar()
    .queryAllByRole('link')
    .map((a) => [a.textContent, a.getAttribute('href')]);
const active = () =>
  sidebar()
    .queryAllByRole('link')
    .filter((a) => a.getAttribute('aria-current') === 'page')
    .map((a) => a.textContent);
const pageTitle = () => screen.queryByRole('main')?.querySelector('h2')?.textContent ?? null;

describe('start of the interface', () => {
  it('sends get_settings, get_launcher_version, then the silent update check', async () => {
    await renderAt('/');
    expect(backend.names()).toEqual([
      'get_settings',
      'get_launcher_version',
      'plugin:updater|check',
    ]);
  });

  it('covers the window with the legal dialog until the stored acceptance arrives', async () => {
    const settings = backend.defer('get_settings');
    await renderAt('/');
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => {
      settings.resolve({ ...initialSettings(), tosAccepted: true });
      await settle();
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the dialog when the settings cannot be read, and after accepting lets it go', async () => {
    backend.on('get_settings', () => {
      throw 'IO Error: denied';
    });
    backend.on('accept_tos', () => null);
    await renderAt('/');
    for (const box of screen.getAllByRole('checkbox').slice(0, 4)) fireEvent.click(box);
    fireEvent.click(screen.getByText('Accept & Continue'));
    await act(settle);
    expect(backend.names()).toContain('accept_tos');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the detected language first, English next, then the stored one', async () => {
    changeLanguage('de');
    const settings = backend.defer('get_settings');
    const seen: string[] = [];
    const record = () => seen.push(i18n.language);
    i18n.on('languageChanged', record);
    await renderAt('/');
    await act(async () => {
      settings.resolve({ ...initialSettings(), language: 'de' });
      await settle();
    });
    i18n.off('languageChanged', record);
    expect(seen).toEqual(['en', 'de']);
    expect(
      screen.getByRole('heading', { level: 2, name: 'Rechtliche Vereinbarungen' }),
    ).toBeTruthy();
  });

  it('checks silently once even when the stored setting is off, and again when it is turned on', async () => {
    backend.on('get_settings', () => ({
      ...initialSettings(),
      tosAccepted: true,
      launcherAutoUpdate: false,
    }));
    backend.on('plugin:updater|check', () => {
      throw 'unreachable';
    });
    await renderAt('/');
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(screen.queryByRole('status')).toBeNull();
    backend.on('save_settings', () => null);
    await act(async () => {
      useSettingsStore.getState().setSetting('launcherAutoUpdate', true);
      await settle();
    });
    expect(backend.callsOf('plugin:updater|check')).toHaveLength(2);
  });
});

describe('navigation', () => {
  it('lists the entries in order; the developer entries only in developer mode', async () => {
    await renderAt('/');
    expect(entries()).toEqual([
      ['Spielen', '/play'],
      ['Dashboard', '/'],
      ['News', '/news'],
      ['Optionen', '/settings'],
    ]);
    act(() => useSettingsStore.setState({ devModeUnlocked: true }));
    expect(entries().slice(4)).toEqual([
      ['Developer', '/developer'],
      ['Server', '/server'],
    ]);
  });

  it.each([
    ['/', 'Zellwyn', ['Dashboard']],
    ['/news', 'Latest Intel', ['News']],
    ['/downloads', 'Mod Management', []],
    ['/settings', 'Configuration', ['Optionen']],
    ['/developer', null, []],
    ['/server', 'Server Telemetry', []],
    ['/play', 'Zellwyn', ['Spielen']],
    ['/PLAY', 'Zellwyn', ['Spielen']],
    ['/play/', 'Zellwyn', ['Spielen']],
    ['/nowhere', null, []],
  ])('at %s shows page %s with active entry %j', async (path, title, activeEntries) => {
    await renderAt(path);
    expect(pageTitle()).toBe(title);
    expect(active()).toEqual(activeEntries);
  });

  it('keeps the logo, the drag strip and the notifications around an unknown page', async () => {
    await renderAt('/nowhere');
    expect(screen.getByAltText('Zellwyn Logo')).toBeTruthy();
    expect(screen.getByText('LAUNCHER')).toBeTruthy();
    expect(document.querySelector(`[${DRAG_REGION_ATTRIBUTE}]`)).toBeTruthy();
  });

  it('opens the community links as new windows, in their order', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await renderAt('/');
    const labels = ['Forum', 'Website', 'Panel', 'Wiki', 'TeamSpeak', 'Discord'];
    for (const label of labels) fireEvent.click(screen.getByRole('button', { name: label }));
    expect(open.mock.calls).toEqual([
      ['https://forum.zellwyn.example', '_blank'],
      ['https://zellwyn.example', '_blank'],
      ['https://zellwyn.example/panel', '_blank'],
      ['https://wiki.zellwyn.example', '_blank'],
      ['ts3server://ts.zellwyn.example', '_blank'],
      ['https://discord.gg/zellwyn', '_blank'],
    ]);
  });
});

describe('launcher update box', () => {
  it('offers a found update with the dot, and shows the download in percent', async () => {
    backend.on('plugin:updater|check', () => ({
      rid: 1,
      currentVersion: '2.0.9',
      version: '2.1.0',
      date: null,
      body: null,
      rawJson: {},
    }));
    backend.defer('plugin:updater|download_and_install');
    await renderAt('/');
    expect(screen.getByTestId('update-dot')).toBeTruthy();
    const box = screen.getByTestId('update-box');
    expect(box.textContent).toBe('Update Availablev2.1.0 — Click to install');
    fireEvent.click(box);
    await act(settle);
    act(() => useLauncherUpdateStore.setState({ progress: 42 }));
    const downloading = screen.getByTestId('update-box');
    expect(downloading.tagName).toBe('DIV');
    expect(downloading.textContent).toBe('Downloading Update42%');
    expect(within(downloading).queryByRole('button')).toBeNull();
  });

  it('is absent without an offer', async () => {
    await renderAt('/');
    expect(screen.queryByTestId('update-box')).toBeNull();
    expect(screen.queryByTestId('update-dot')).toBeNull();
  });
});

describe('isActivePath', () => {
  it.each([
    ['/', '/', true],
    ['/play', '/', false],
    ['/play', '/play', true],
    ['/Play', '/play', true],
    ['/play/x', '/play', true],
    ['/player', '/play', false],
    ['/news', '/play', false],
  ])('%s for entry %s: %s', (current, to, isActive) => {
    expect(isActivePath(current, to)).toBe(isActive);
  });
});
