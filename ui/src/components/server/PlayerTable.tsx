import { playerRow, sortPlayers, type SortColumn, type SortDirection } from './telemetryView';

const SIDE_LOOK = {
  blue: 'bg-blue-500/20 text-blue-400',
  red: 'bg-red-500/20 text-red-400',
  green: 'bg-green-500/20 text-green-400',
  purple: 'bg-purple-500/20 text-purple-400',
  grey: 'bg-zinc-500/20 text-zinc-400',
};

const COLUMNS: { column: SortColumn; label: string }[] = [
  { column: 'name', label: 'Name' },
  { column: 'side', label: 'Side' },
  { column: 'vehicle', label: 'Vehicle' },
  { column: 'speed', label: 'Speed' },
];

interface PlayerTableProps {
  players: Record<string, unknown>[];
  column: SortColumn;
  direction: SortDirection;
  onSort: (column: SortColumn) => void;
}

export function PlayerTable({ players, column, direction, onSort }: PlayerTableProps) {
  const rows = sortPlayers(players, column, direction).map(playerRow);
  return (
    <section
      data-testid="player-table"
      className="rounded-xl border border-white/5 bg-zinc-900 p-4"
    >
      <h3 className="mb-3 text-sm font-bold text-zinc-400">{`Players (${rows.length})`}</h3>
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-zinc-500">
          <tr>
            {COLUMNS.map(({ column: c, label }) => (
              <th key={c} className="pb-2 font-bold">
                <button type="button" onClick={() => onSort(c)} className="hover:text-white">
                  {label}
                  {c === column ? (direction === 'asc' ? ' ^' : ' v') : ''}
                </button>
              </th>
            ))}
            <th className="pb-2 font-bold">Position</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.key} className="border-t border-white/5">
              <td className="py-1.5 text-white">
                {row.name}
                {row.dept && (
                  <span className="ml-2 rounded bg-zinc-800 px-1.5 py-0.5 text-[10px] text-zinc-400">
                    {row.dept}
                  </span>
                )}
              </td>
              <td className="py-1.5">
                <span
                  className={`rounded px-1.5 py-0.5 text-[10px] font-bold ${SIDE_LOOK[row.sideColour]}`}
                >
                  {row.side}
                </span>
              </td>
              <td className="py-1.5 text-zinc-300">{row.vehicle}</td>
              <td className="py-1.5 font-mono text-zinc-300">{row.speed}</td>
              <td className="py-1.5 font-mono text-zinc-500">{row.position}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
