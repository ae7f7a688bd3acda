// How the telemetry page reads a message. Every value comes from a server outside the
// launcher: each is shown as text, and one of the wrong type shows "--" instead.
import type { FpsSample } from '../../stores/serverStore';

export const NO_VALUE = '--';

type Record_ = Record<string, unknown>;

export const isRecord = (value: unknown): value is Record_ =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const absent = (value: unknown) => value === undefined || value === null;
const isNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** A text field: strings and numbers as they are, nothing for an absent one, "--" for any other. */
export function textOf(value: unknown): string {
  if (absent(value)) return '';
  if (typeof value === 'string') return value;
  if (isNumber(value)) return String(value);
  return NO_VALUE;
}

/** Red below 20, yellow below 40, green otherwise (also without a number). */
export function fpsColour(fps: unknown): 'red' | 'yellow' | 'green' {
  if (!isNumber(fps)) return 'green';
  if (fps < 20) return 'red';
  if (fps < 40) return 'yellow';
  return 'green';
}

export interface Figures {
  mission: string;
  players: string;
  fps: string;
  fpsColour: 'red' | 'yellow' | 'green';
  playerList: Record_[];
}

export function figuresOf(telemetry: unknown): Figures {
  const t = isRecord(telemetry) ? telemetry : {};
  const list = Array.isArray(t.players) ? t.players : null;
  let players: string;
  if (isNumber(t.player_count)) players = String(t.player_count);
  else if (!absent(t.player_count)) players = NO_VALUE;
  else if (list) players = String(list.length);
  else players = absent(t.players) ? '0' : NO_VALUE;
  return {
    mission: typeof t.mission === 'string' ? t.mission : NO_VALUE,
    players,
    fps: isNumber(t.fps) ? t.fps.toFixed(1) : NO_VALUE,
    fpsColour: fpsColour(t.fps),
    playerList: (list ?? []).filter(isRecord),
  };
}

/** Whole seconds as "1h 2m 3s". */
export function formatUptime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}h ${m}m ${s}s`;
}

export interface FpsBar {
  /** Percent of the chart's height, at least 2. */
  height: number;
  colour: 'red' | 'yellow' | 'green';
  label: string;
}

/** One bar per sample, scaled to the largest of 60 and every sample. */
export function fpsBars(history: FpsSample[]): FpsBar[] {
  const scale = Math.max(60, ...history.map((s) => (isNumber(s.fps) ? s.fps : 0)));
  return history.map(({ fps }) =>
    isNumber(fps)
      ? {
          height: Math.max(2, (fps / scale) * 100),
          colour: fpsColour(fps),
          label: `${fps.toFixed(1)} FPS`,
        }
      : { height: 2, colour: 'green', label: NO_VALUE },
  );
}

export interface PlayerRow {
  key: string;
  name: string;
  dept: string | null;
  side: string;
  sideColour: 'blue' | 'red' | 'green' | 'purple' | 'grey';
  vehicle: string;
  speed: string;
  position: string;
}

const SIDE_COLOURS: Record<string, PlayerRow['sideColour']> = {
  WEST: 'blue',
  EAST: 'red',
  GUER: 'green',
  CIV: 'purple',
};

const whole = (value: unknown) =>
  absent(value) ? '' : isNumber(value) ? value.toFixed(0) : NO_VALUE;

export function playerRow(player: Record_, index: number): PlayerRow {
  const callsign = textOf(player.callsign);
  const dept = textOf(player.dept);
  const side = textOf(player.side);
  const vehicle = textOf(player.vehicle);
  const speed = absent(player.speed) ? 0 : player.speed;
  return {
    key: `${index}:${textOf(player.uid)}`,
    name: callsign !== '' ? callsign : textOf(player.name),
    dept: dept === '' || dept === 'UNKNOWN' ? null : dept,
    side: side === '' ? '?' : side,
    sideColour: SIDE_COLOURS[side] ?? 'grey',
    vehicle: vehicle === '' ? 'On foot' : vehicle,
    speed: isNumber(speed) ? `${speed.toFixed(0)} km/h` : NO_VALUE,
    position: `${whole(player.x)}, ${whole(player.y)}`,
  };
}

export type SortColumn = 'name' | 'side' | 'vehicle' | 'speed';
export type SortDirection = 'asc' | 'desc';

/** A sorted copy: numbers by value, anything else as text in the locale's order. */
export function sortPlayers(
  players: Record_[],
  column: SortColumn,
  direction: SortDirection,
): Record_[] {
  const sorted = [...players].sort((a, b) => {
    const x = a[column] ?? '';
    const y = b[column] ?? '';
    const order =
      typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
    return direction === 'asc' ? order : -order;
  });
  return sorted;
}
