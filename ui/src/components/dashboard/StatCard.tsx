export interface StatCardProps {
  label: string;
  value: string;
  status?: 'success';
}

export function StatCard({ label, value, status }: StatCardProps) {
  return (
    <div className="rounded-xl border border-white/5 bg-zinc-900 p-6">
      <p className="text-xs font-medium tracking-wider text-zinc-400 uppercase">{label}</p>
      <div className="mt-2 flex items-center gap-3">
        {status === 'success' && (
          <span data-testid="stat-online" className="relative flex h-3 w-3">
            <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-green-500 opacity-75" />
            <span className="relative inline-flex h-3 w-3 rounded-full bg-green-500" />
          </span>
        )}
        <p className="text-2xl font-bold">{value}</p>
      </div>
    </div>
  );
}
