import { Bar, BarChart, Cell, Tooltip, YAxis } from 'recharts';
import type { FpsSample } from '../../stores/serverStore';
import { fpsBars } from './telemetryView';

const FILL = { red: '#ef4444', yellow: '#eab308', green: '#22c55e' };

const time = (ms: number) => new Date(ms).toLocaleTimeString();

function BarTip({
  active,
  payload,
}: {
  active?: boolean;
  payload?: { payload?: { label?: string } }[];
}) {
  const label = payload?.[0]?.payload?.label;
  if (!active || !label) return null;
  return <div className="rounded bg-zinc-800 px-2 py-1 text-xs text-white shadow">{label}</div>;
}

/** The frame-rate history, oldest sample on the left. */
export function FpsChart({ history }: { history: FpsSample[] }) {
  const data = fpsBars(history).map((bar, i) => ({ ...bar, i }));
  return (
    <section data-testid="fps-chart" className="rounded-xl border border-white/5 bg-zinc-900 p-4">
      <h3 className="mb-3 text-sm font-bold text-zinc-400">{`FPS History (${history.length} samples)`}</h3>
      <BarChart
        responsive
        data={data}
        barCategoryGap={1}
        margin={{ top: 0, right: 0, bottom: 0, left: 0 }}
        style={{ width: '100%', height: '8rem' }}
      >
        <YAxis hide domain={[0, 100]} />
        <Tooltip content={<BarTip />} cursor={false} isAnimationActive={false} />
        <Bar dataKey="height" isAnimationActive={false} radius={[2, 2, 0, 0]}>
          {data.map((bar) => (
            <Cell key={bar.i} fill={FILL[bar.colour]} />
          ))}
        </Bar>
      </BarChart>
      <div className="mt-1 flex justify-between text-[10px] text-zinc-500">
        <span>{time(history[0].time)}</span>
        <span>{time(history[history.length - 1].time)}</span>
      </div>
    </section>
  );
}
