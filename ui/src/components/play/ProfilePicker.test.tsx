import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  initialSettings,
  resetSettingsStore,
  useSettingsStore,
  type Settings,
} from '../../stores/settingsStore';
import { initialState as initialToastState, useToastStore } from '../../stores/toastStore';
import { FakeBackend, settle } from '../../test/fakeBackend';
import { ProfilePicker } from './ProfilePicker';

let backend: FakeBackend;
let saved: string[];

const name = () => useSettingsStore.getState().settings.characterName;
const field = () => screen.getByTestId('name-field') as HTMLInputElement;
const list = () => screen.queryByTestId('profile-list');

async function show(characterName: string, profiles: string[] = ['Anna Berg', 'Max Mustermann']) {
  useSettingsStore.setState({ settings: { ...initialSettings(), characterName } });
  backend.on('scan_arma_profiles', () => profiles);
  render(<ProfilePicker />);
  await act(settle);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsStore();
  useToastStore.setState(initialToastState());
  saved = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
  backend = new FakeBackend({
    save_settings: (args) => void saved.push((args.settings as Settings).characterName),
  });
});

afterEach(() => {
  backend.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('ProfilePicker', () => {
  it('lists the profiles with the saved one marked; a pick is saved 600 ms later', async () => {
    await show('Max Mustermann');
    expect(screen.getByTestId('name-picker').textContent).toContain('Max Mustermann');
    fireEvent.click(screen.getByTestId('name-picker'));
    const rows = screen.getAllByTestId('profile-row');
    expect(rows.map((r) => [r.textContent, r.className.includes('text-green-400')])).toEqual([
      ['Anna Berg', false],
      ['Max Mustermann', true],
    ]);
    fireEvent.click(rows[0]);
    expect(list()).toBeNull();
    expect(name()).toBe('Anna Berg');
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(saved).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saved).toEqual(['Anna Berg']);
  });

  it('refresh scans again without opening the list; a press outside closes it', async () => {
    await show('', []);
    const scan = backend.defer('scan_arma_profiles');
    fireEvent.click(screen.getByTitle('Refresh profiles'));
    expect(list()).toBeNull();
    fireEvent.click(screen.getByTestId('name-picker'));
    expect(list()?.textContent).toBe('Scanning...Custom name...');
    await act(async () => {
      scan.reject('denied');
      await settle();
    });
    expect(console.error).toHaveBeenCalledWith('Failed to scan profiles:', 'denied');
    expect(list()?.textContent).toBe('No Arma 3 profiles foundCustom name...');
    fireEvent.mouseDown(document.body);
    expect(list()).toBeNull();
  });

  it('a saved name no profile bears opens the field; leaving it saves at once and 600 ms later', async () => {
    await show('Carl Dorn');
    expect(field().value).toBe('Carl Dorn');
    expect(document.activeElement).toBe(field());
    fireEvent.blur(field());
    await act(settle);
    expect(saved).toEqual(['Carl Dorn']);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved).toEqual(['Carl Dorn', 'Carl Dorn']);
  });

  it('a custom name: Enter stores and saves it and keeps the field; Escape leaves without saving', async () => {
    await show('Max Mustermann');
    fireEvent.click(screen.getByTestId('name-picker'));
    fireEvent.click(screen.getByText('Custom name...'));
    expect(field().value).toBe('');
    fireEvent.change(field(), { target: { value: 'Dora Engel' } });
    // Typing alone stores nothing.
    expect(name()).toBe('Max Mustermann');
    fireEvent.keyDown(field(), { key: 'Enter' });
    await act(settle);
    expect(name()).toBe('Dora Engel');
    expect(saved).toEqual(['Dora Engel']);
    expect(field().value).toBe('Dora Engel');
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved).toEqual(['Dora Engel', 'Dora Engel']);

    fireEvent.change(field(), { target: { value: 'Emil Frei' } });
    fireEvent.keyDown(field(), { key: 'Escape' });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByTestId('name-field')).toBeNull();
    expect(name()).toBe('Dora Engel');
    expect(saved).toHaveLength(2);
  });

  it('the close button after typing: the field loses the focus first, so the name is kept', async () => {
    await show('Max Mustermann');
    fireEvent.click(screen.getByTestId('name-picker'));
    fireEvent.click(screen.getByText('Custom name...'));
    fireEvent.change(field(), { target: { value: 'Gina Holt' } });
    fireEvent.blur(field());
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await act(settle);
    expect(screen.queryByTestId('name-field')).toBeNull();
    expect(name()).toBe('Gina Holt');
    expect(saved).toEqual(['Gina Holt']);
  });

  it('the pencil edits the saved name in place, each change stored', async () => {
    await show('Max Mustermann');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(list()).toBeNull();
    expect(field().value).toBe('Max Mustermann');
    fireEvent.change(field(), { target: { value: 'Max Muster' } });
    expect(name()).toBe('Max Muster');
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByTestId('name-field')).toBeNull();
    expect(name()).toBe('Max Muster');
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saved).toEqual(['Max Muster']);
  });

  it('without a saved name: "Select profile..." and no pencil', async () => {
    await show('');
    expect(screen.getByTestId('name-picker').textContent).toContain('Select profile...');
    expect(screen.getByTestId('name-picker').className).toContain('border-red-500');
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
  });
});
