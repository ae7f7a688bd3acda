import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fpsBars, playerRow, sortPlayers } from '../components/server/telemetryView';
import { resetServerStore, useServerStore } from '../stores/serverStore';
import { FakeSocket, installFakeSocket, lastSocket } from '../test/fakeSocket';
import { ServerPage } from './ServerPage';

beforeEach(() => {
  installFakeSocket();
  resetServerStore();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  resetServerStore();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const stat = (label: string) =>
  within(screen.getByTestId(`stat-${label}`)).getByTestId('stat-value');
const figures = () =>
  ['Mission', 'Players', 'Server FPS', 'Uptime'].map((l) => stat(l).textContent);
const address = () => screen.getByPlaceholderText('ws://ip:port/telemetry') as HTMLInputElement;

function connectedPage(): FakeSocket {
  render(<ServerPage />);
  fireEvent.click(screen.getByText('Connect'));
  const socket = lastSocket();
  act(() => socket.open());
  return socket;
}

describe('ServerPage: connection row', () => {
  it('connects to the edited address and follows the status', () => {
    render(<ServerPage />);
    expect(address().value).toBe('ws://127.0.0.1:8080/telemetry');
    expect(screen.getByTestId('status-label').textContent).toBe('Disconnected');
    expect(screen.getByText('Connect to see logs')).toBeTruthy();

    fireEvent.change(address(), { target: { value: 'ws://127.0.0.1:9000/telemetry' } });
    fireEvent.keyDown(address(), { key: 'Enter' });
    expect(lastSocket().url).toBe('ws://127.0.0.1:9000/telemetry');
    expect(screen.getByTestId('status-label').textContent).toBe('Connecting...');
    expect(screen.getByTestId('status-dot').className).toContain('animate-pulse');
    expect(screen.getByText('Connect').closest('button')!.hasAttribute('disabled')).toBe(true);

    act(() => lastSocket().open());
    expect(screen.getByTestId('status-label').textContent).toBe('Connected');
    expect(screen.getByText('Waiting for telemetry data...')).toBeTruthy();

    // Enter while connected stores the address, without a new socket.
    fireEvent.change(address(), { target: { value: 'ws://127.0.0.1:9001/telemetry' } });
    fireEvent.keyDown(address(), { key: 'Enter' });
    expect(useServerStore.getState().wsUrl).toBe('ws://127.0.0.1:9001/telemetry');
    expect(FakeSocket.made).toHaveLength(1);

    fireEvent.click(screen.getByText('Disconnect'));
    expect(screen.getByTestId('status-label').textContent).toBe('Disconnected');
  });

  it('shows a refused connection as "Error" with the close code, and retries', () => {
    vi.useFakeTimers();
    render(<ServerPage />);
    fireEvent.click(screen.getByText('Connect'));
    act(() => lastSocket().refuse());
    expect(screen.getByTestId('status-label').textContent).toBe('Error');
    expect(screen.getByTestId('server-error').textContent).toBe('Connection closed (1006)');
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByTestId('status-label').textContent).toBe('Connecting...');
  });
});

describe('ServerPage: figures', () => {
  it.each([
    [
      'a full message',
      { mission: 'Altis', player_count: 12, fps: 45.25 },
      ['Altis', '12', '45.3', '--'],
      'text-green-500',
    ],
    [
      'player_count beside a different player list',
      { player_count: 5, players: [{ name: 'a' }] },
      ['--', '5', '--', '--'],
      'text-green-500',
    ],
    [
      'no count: the list length',
      { players: [{ name: 'a' }, { name: 'b' }] },
      ['--', '2', '--', '--'],
      'text-green-500',
    ],
    [
      '19.96 fps rounds to 20.0 but stays red',
      { fps: 19.96 },
      ['--', '0', '20.0', '--'],
      'text-red-500',
    ],
    ['39.9 fps is yellow', { fps: 39.9 }, ['--', '0', '39.9', '--'], 'text-yellow-500'],
    [
      'values of the wrong type',
      { mission: { a: 1 }, player_count: '12', fps: 'fast', players: 'many' },
      ['--', '--', '--', '--'],
      'text-green-500',
    ],
    ['a message of 0', 0, ['--', '0', '--', '--'], 'text-green-500'],
  ])('%s', (_, telemetry, expected, fpsClass) => {
    useServerStore.setState({ telemetry });
    render(<ServerPage />);
    expect(figures()).toEqual(expected);
    expect(stat('Server FPS').className).toContain(fpsClass);
  });

  it('counts the uptime from the last opening when the page redraws', () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000_000);
    useServerStore.setState({ connectedAt: 10_000_000 - 3_723_000 });
    render(<ServerPage />);
    expect(stat('Uptime').textContent).toBe('1h 2m 3s');
  });

  it('draws the frame-rate panel from two samples on', () => {
    const socket = connectedPage();
    act(() => socket.message('{"fps": 50}'));
    expect(screen.queryByTestId('fps-chart')).toBeNull();
    act(() => socket.message('{"fps": 10}'));
    expect(
      within(screen.getByTestId('fps-chart')).getByText('FPS History (2 samples)'),
    ).toBeTruthy();
  });

  it.each([
    [
      'scaled to 60 at least, 2 % at least',
      [30, 0, 60],
      [
        [50, 'yellow'],
        [2, 'red'],
        [100, 'green'],
      ],
    ],
    [
      'scaled to the largest sample above 60',
      [120, 60],
      [
        [100, 'green'],
        [50, 'green'],
      ],
    ],
    [
      'a sample that is no number',
      ['x', 45],
      [
        [2, 'green'],
        [75, 'green'],
      ],
    ],
  ])('bars: %s', (_, samples, expected) => {
    const bars = fpsBars(samples.map((fps, time) => ({ time, fps })));
    expect(bars.map((b) => [b.height, b.colour])).toEqual(expected);
  });
});

describe('ServerPage: players', () => {
  const players = [
    { uid: 1, name: 'Bravo', side: 'EAST', vehicle: '', speed: 10 },
    {
      uid: 2,
      name: 'alpha',
      callsign: 'Hawk',
      dept: 'POLICE',
      side: 'WEST',
      vehicle: 'Hunter',
      speed: 9.6,
      x: 1234.5,
      y: 99,
    },
    { uid: 3, name: 'Charlie', dept: 'UNKNOWN', side: '' },
  ];
  const names = () =>
    within(screen.getByTestId('player-table'))
      .getAllByRole('row')
      .slice(1)
      .map((r) => (r as HTMLTableRowElement).cells[0].textContent);

  it('sorts by the name, turning on a second click; another column starts ascending', () => {
    useServerStore.setState({ telemetry: { players } });
    render(<ServerPage />);
    expect(within(screen.getByTestId('player-table')).getByText('Players (3)')).toBeTruthy();
    expect(names()).toEqual(['HawkPOLICE', 'Bravo', 'Charlie']);
    expect(screen.getByText('Name ^')).toBeTruthy();
    fireEvent.click(screen.getByText('Name ^'));
    expect(names()).toEqual(['Charlie', 'Bravo', 'HawkPOLICE']);
    fireEvent.click(screen.getByText('Speed'));
    expect(screen.getByText('Speed ^')).toBeTruthy();
    // Charlie has no speed: the empty text against numbers compares as text.
    expect(names()[0]).toBe('Charlie');
  });

  it('a message without players empties the table', () => {
    const socket = connectedPage();
    act(() => socket.message(JSON.stringify({ players })));
    expect(screen.getByTestId('player-table')).toBeTruthy();
    act(() => socket.message('{"fps": 50}'));
    expect(screen.queryByTestId('player-table')).toBeNull();
  });

  it.each([
    [
      'callsign, dept and position',
      players[1],
      {
        name: 'Hawk',
        dept: 'POLICE',
        side: 'WEST',
        sideColour: 'blue',
        vehicle: 'Hunter',
        speed: '10 km/h',
        position: '1235, 99',
      },
    ],
    [
      'on foot',
      players[0],
      {
        name: 'Bravo',
        dept: null,
        side: 'EAST',
        sideColour: 'red',
        vehicle: 'On foot',
        speed: '10 km/h',
        position: ', ',
      },
    ],
    [
      'no side, no speed, dept UNKNOWN',
      players[2],
      { dept: null, side: '?', sideColour: 'grey', speed: '0 km/h' },
    ],
    ['GUER and CIV', { side: 'GUER' }, { sideColour: 'green' }],
    ['CIV', { side: 'CIV' }, { sideColour: 'purple' }],
    [
      'values of the wrong type',
      { name: ['x'], side: 7, speed: '3', x: 'a', y: 2 },
      { name: '--', side: '7', sideColour: 'grey', speed: '--', position: '--, 2' },
    ],
  ])('a row: %s', (_, player, expected) => {
    expect(playerRow(player, 0)).toMatchObject(expected);
  });

  it('sorts numbers by value and text in the locale order', () => {
    const list = [{ speed: 10 }, { speed: 9 }, { speed: 100 }];
    expect(sortPlayers(list, 'speed', 'asc').map((p) => p.speed)).toEqual([9, 10, 100]);
    expect(
      sortPlayers([{ name: 'b' }, { name: 'A' }, {}], 'name', 'desc').map((p) => p.name),
    ).toEqual(['b', 'A', undefined]);
    expect(list.map((p) => p.speed)).toEqual([10, 9, 100]);
  });
});

describe('ServerPage: log', () => {
  it('lists messages newest first; paused it hides them while they still arrive', () => {
    const socket = connectedPage();
    act(() => {
      socket.message('first');
      socket.message('second');
    });
    const log = () => within(screen.getByTestId('telemetry-log'));
    expect(
      log()
        .getAllByTestId('log-line')
        .map((l) => l.lastChild!.textContent),
    ).toEqual(['second', 'first']);

    fireEvent.click(log().getByTitle('Pause'));
    expect(log().getByText('Log paused')).toBeTruthy();
    act(() => socket.message('third'));
    expect(log().getByText('Telemetry Log (3)')).toBeTruthy();
    expect(log().queryAllByTestId('log-line')).toHaveLength(0);

    fireEvent.click(log().getByTitle('Resume'));
    expect(log().getAllByTestId('log-line')).toHaveLength(3);
    fireEvent.click(log().getByTitle('Clear logs'));
    expect(log().getByText('Waiting for telemetry data...')).toBeTruthy();
    expect(log().getByText('Telemetry Log (0)')).toBeTruthy();
  });

  it('shows remote text as text, never as markup', () => {
    const socket = connectedPage();
    act(() => socket.message('{"mission":"<b>bold</b>","players":[{"name":"<img src=x>"}]}'));
    expect(stat('Mission').textContent).toBe('<b>bold</b>');
    expect(document.querySelector('b, img')).toBeNull();
  });
});
