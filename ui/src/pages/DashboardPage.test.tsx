import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../app/App';
import { SLIDE_INTERVAL_MS, HeroSlideshow } from '../components/dashboard/HeroSlideshow';
import { Dialog } from '../components/settings/Dialog';
import { changeLanguage } from '../i18n';
import {
  initialState as initialLauncherUpdateState,
  useLauncherUpdateStore,
} from '../stores/launcherUpdateStore';
import { initialSettings, resetSettingsStore } from '../stores/settingsStore';
import { FakeBackend, settle } from '../test/fakeBackend';
import { DashboardPage } from './DashboardPage';
import { NewsPage } from './NewsPage';

const ORDER = ['1', '10', '11', '2', '3', '4', '5', '6', '7', '8', '9'];

/** The photograph now shown (the one opaque layer), by its file name. */
function shown(): string | null {
  const opaque = screen
    .getAllByTestId('hero-slide')
    .filter((layer) => layer.classList.contains('opacity-100'));
  expect(opaque).toHaveLength(1);
  return /\/(\d+)\.jpg/.exec(opaque[0].style.backgroundImage)?.[1] ?? null;
}

const tick = (ms = SLIDE_INTERVAL_MS) => act(() => vi.advanceTimersByTime(ms));

function renderDashboard() {
  return render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<DashboardPage />} />
        <Route path="/play" element={<p>play page</p>} />
        <Route path="/settings" element={<p>settings page</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('slideshow', () => {
  it('shows every photograph for 10 s in text order, then the first again', () => {
    renderDashboard();
    const seen = [shown()];
    for (let i = 0; i < ORDER.length; i++) {
      tick(SLIDE_INTERVAL_MS - 1);
      expect(shown()).toBe(seen[seen.length - 1]);
      tick(1);
      seen.push(shown());
    }
    expect(seen).toEqual([...ORDER, '1']);
  });

  it('stacks all photographs, covering and centred, cross-fading over a second', () => {
    renderDashboard();
    const layers = screen.getAllByTestId('hero-slide');
    expect(layers).toHaveLength(11);
    for (const layer of layers) expect(layer.className).toContain('bg-cover bg-center');
    const fades = () =>
      layers.map((layer) =>
        ['hero-fade-in', 'hero-fade-out'].filter((fade) => layer.classList.contains(fade)),
      );
    // The first photograph appears at once; each change fades the next in and this one out.
    expect(fades().flat()).toEqual([]);
    tick();
    expect(fades().slice(0, 3)).toEqual([['hero-fade-out'], ['hero-fade-in'], []]);
    expect(fades().flat()).toHaveLength(2);
    tick();
    expect(fades().slice(0, 3)).toEqual([[], ['hero-fade-out'], ['hero-fade-in']]);
    expect(fades().flat()).toHaveLength(2);
  });

  it('starts again at the first photograph on a remount, and stops its timer on unmount', () => {
    const first = renderDashboard();
    tick(25_000);
    expect(shown()).toBe('11');
    first.unmount();
    expect(vi.getTimerCount()).toBe(0);
    renderDashboard();
    expect(shown()).toBe('1');
  });

  it('rests while the window is not in front or a blurred dialog lies over it, then counts 10 s anew', async () => {
    renderDashboard();
    tick();
    expect(shown()).toBe('10');
    const mark = async (change: () => void) => act(async () => change());
    await mark(() => document.documentElement.setAttribute('data-window-inactive', ''));
    tick(60_000);
    expect(shown()).toBe('10');
    await mark(() => document.documentElement.removeAttribute('data-window-inactive'));
    tick(SLIDE_INTERVAL_MS - 1);
    expect(shown()).toBe('10');
    tick(1);
    expect(shown()).toBe('11');

    const dialog = render(
      <Dialog labelledBy="t">
        <p id="t">over the page</p>
      </Dialog>,
    );
    await act(async () => {});
    tick(60_000);
    expect(shown()).toBe('11');
    dialog.unmount();
    await act(async () => {});
    tick();
    expect(shown()).toBe('2');
  });

  it('gives only the shown, the previous and the next layer their photograph', () => {
    renderDashboard();
    const carrying = () =>
      screen
        .getAllByTestId('hero-slide')
        .map((layer, i) => (layer.style.backgroundImage ? i : -1))
        .filter((i) => i >= 0);
    expect(carrying()).toEqual([0, 1, 10]);
    tick();
    expect(carrying()).toEqual([0, 1, 2]);
  });

  it('without photographs fills the box with grey and runs no timer', () => {
    render(<HeroSlideshow images={[]} />);
    expect(screen.getByTestId('hero-empty').className).toContain('bg-zinc-800');
    expect(screen.queryAllByTestId('hero-slide')).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('DashboardPage', () => {
  it('shows the fixed headline, badge and statistics', () => {
    renderDashboard();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Zellwyn');
    expect(screen.getByText('Version 2.0 jetzt verfügbar!').className).toContain('uppercase');
    expect(screen.getByText('Vevev Edad Modded Roleplay')).toBeTruthy();
    const cards = screen.getByText('Server Status').closest('.grid')!.children;
    expect([...cards].map((card) => card.textContent)).toEqual([
      'Server StatusOnline',
      'Spieler1,240',
      'Versionv1.4.2',
    ]);
    expect(within(cards[0] as HTMLElement).getByTestId('stat-online')).toBeTruthy();
    expect(screen.getAllByTestId('stat-online')).toHaveLength(1);
  });

  it.each([
    ['SPIEL STARTEN', 'play page'],
    ['Optionen', 'settings page'],
  ])('"%s" leads to the %s', (label, page) => {
    renderDashboard();
    const link = screen.getByRole('link', { name: label });
    fireEvent.click(link);
    expect(screen.getByText(page)).toBeTruthy();
  });
});

describe('inside the frame', () => {
  let backend: FakeBackend;

  beforeEach(() => {
    resetSettingsStore();
    useLauncherUpdateStore.setState(initialLauncherUpdateState());
    backend = new FakeBackend({
      get_settings: () => ({ ...initialSettings(), tosAccepted: true }),
      get_launcher_version: () => '2.0.9',
      'plugin:updater|check': () => null,
    });
  });

  afterEach(() => backend.close());

  it('coming back from the news after 25 s shows the first photograph again', async () => {
    render(
      <MemoryRouter initialEntries={['/']}>
        <App />
      </MemoryRouter>,
    );
    await act(settle);
    tick(25_000);
    expect(shown()).toBe('11');
    fireEvent.click(screen.getByRole('link', { name: 'News' }));
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Latest Intel');
    tick(5_000);
    fireEvent.click(screen.getByRole('link', { name: 'Dashboard' }));
    expect(shown()).toBe('1');
  });
});

describe('fixed texts', () => {
  it.each([
    ['/', <DashboardPage key="d" />],
    ['/news', <NewsPage key="n" />],
  ])('%s reads the same in German', async (path, page) => {
    render(<MemoryRouter initialEntries={[path]}>{page}</MemoryRouter>);
    const english = document.body.textContent;
    await act(async () => {
      changeLanguage('de');
      await settle();
    });
    expect(document.body.textContent).toBe(english);
  });
});
