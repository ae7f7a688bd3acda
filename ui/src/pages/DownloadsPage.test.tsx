import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  initialState as initialLegacySyncState,
  useLegacySyncStore,
} from '../stores/legacySyncStore';
import { FakeBackend, Refusal, settle } from '../test/fakeBackend';
import { DownloadsPage } from './DownloadsPage';

let backend: FakeBackend;

beforeEach(() => {
  useLegacySyncStore.setState(initialLegacySyncState());
  backend = new FakeBackend({
    start_sync: () => null,
    pause_sync: () => null,
    resume_sync: () => null,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  backend.close();
  vi.restoreAllMocks();
});

const text = (id: string) => screen.getByTestId(id).textContent;
const figures = () =>
  ['Download Speed', 'Time Remaining', 'Files Verified'].map(
    (label) => screen.getByText(label).nextSibling?.textContent,
  );
const button = () => screen.getByRole('button');
/** What the page shows, in one record, to compare whole screens. */
const screenState = () => ({
  status: text('sync-status'),
  file: text('sync-file'),
  percent: text('sync-percent'),
  bar: screen.getByTestId('sync-bar').style.width,
  overlay: screen.queryByTestId('sync-bar-overlay') !== null,
  figures: figures(),
  button: button().textContent,
});

async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
    await settle();
  });
}

describe('DownloadsPage', () => {
  it('opens ready to sync', () => {
    render(<DownloadsPage />);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Mod Management');
    expect(screen.getByText('Ensure your game files are up to date')).toBeTruthy();
    expect(screenState()).toEqual({
      status: 'Ready to sync',
      file: 'Waiting for user...',
      percent: '0%',
      bar: '0%',
      overlay: false,
      figures: ['0.0 MB/s', '--:--', '0 / 0'],
      button: 'Check for Updates',
    });
    expect(screen.getAllByRole('button')).toHaveLength(1);
  });

  it('start, pause and start again move between the status words only', async () => {
    render(<DownloadsPage />);
    await click('Check for Updates');
    expect(backend.callsOf('start_sync')).toEqual([{ cmd: 'start_sync', args: {} }]);
    const downloading = screenState();
    expect(downloading).toMatchObject({
      status: 'Downloading updates...',
      percent: '0%',
      overlay: true,
      button: 'Pause',
    });
    expect(button().className).toContain('bg-yellow-500');

    // The sync's own events, as the back end sends them to the Play page, reach no one here.
    act(() => {
      for (let step = 0; step < 3; step++) {
        backend.emit('download-progress', {
          status: 'downloading',
          currentFile: `mod_part_${step}.pbo`,
          filesCompleted: step,
          filesTotal: 100,
          bytesDownloaded: (step + 1) * 1_000_000,
          bytesTotal: 100_000_000,
          speedBytesPerSec: 5_242_880,
        });
      }
      backend.emit('sync-complete', null);
    });
    expect(screenState()).toEqual(downloading);
    expect(backend.listenerCount('download-progress')).toBe(0);

    await click('Pause');
    expect(screenState()).toMatchObject({
      status: 'paused',
      overlay: false,
      button: 'Check for Updates',
    });
    expect(button().className).toContain('bg-red-600');

    await click('Check for Updates');
    expect(screenState()).toEqual(downloading);
    expect(backend.names()).toEqual(['start_sync', 'pause_sync', 'start_sync']);
  });

  it('keeps the run when the page is left and opened again', async () => {
    const first = render(<DownloadsPage />);
    await click('Check for Updates');
    first.unmount();
    render(<DownloadsPage />);
    expect(screenState()).toMatchObject({ status: 'Downloading updates...', button: 'Pause' });
  });

  it('a failed start shows the word "error" and offers the start again, never the error text', async () => {
    backend.on('start_sync', () => {
      throw new Refusal('internal error');
    });
    render(<DownloadsPage />);
    await click('Check for Updates');
    expect(useLegacySyncStore.getState().error).toBe('Sync failed');
    expect(screenState()).toMatchObject({ status: 'error', button: 'Check for Updates' });
    expect(document.body.textContent).not.toContain('Sync failed');
  });

  it('shows the store as it stands, with the two fixed figures whatever the state', () => {
    render(<DownloadsPage />);
    act(() =>
      useLegacySyncStore.setState({
        status: 'verifying',
        progress: 37.5,
        currentFile: 'addons/a.pbo',
        speedBytesPerSec: 5_242_880,
        etaSeconds: 12,
        filesCompleted: 3,
        filesTotal: 9,
        error: 'Failed to resume',
        latestVersion: '1.1.0',
      }),
    );
    expect(screenState()).toEqual({
      status: 'verifying',
      file: 'addons/a.pbo',
      percent: '38%',
      bar: '37.5%',
      overlay: false,
      figures: ['5.0 MB/s', '--:--', '0 / 0'],
      button: 'Check for Updates',
    });
    expect(document.body.textContent).not.toMatch(/Failed to resume|1\.1\.0/);
  });
});
