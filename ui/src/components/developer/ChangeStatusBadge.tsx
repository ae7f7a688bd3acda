const LOOKS: Record<string, { className: string; symbol: string }> = {
  Added: { className: 'bg-green-500/15 text-green-400', symbol: '+' },
  Modified: { className: 'bg-yellow-500/15 text-yellow-400', symbol: '~' },
  Deleted: { className: 'bg-red-500/15 text-red-400', symbol: '-' },
  Unchanged: { className: 'bg-zinc-500/15 text-zinc-400', symbol: '=' },
};

/** The status of a local change; an unknown status looks like "Unchanged" and shows its own text. */
export function ChangeStatusBadge({ status }: { status: string }) {
  const look = LOOKS[status] ?? LOOKS.Unchanged;
  return (
    <span
      data-testid="change-status"
      className={`inline-flex w-20 shrink-0 items-center justify-center gap-1 rounded px-1.5 py-0.5 text-[10px] font-bold uppercase ${look.className}`}
    >
      <span className="font-mono">{look.symbol}</span>
      {status}
    </span>
  );
}
