interface PathPickerRowProps {
  label: string;
  description: string;
  value: string | null | undefined;
  onBrowse: () => void;
}

/** One folder setting: the stored path, and a button that asks the system for another. */
export function PathPickerRow({ label, description, value, onBrowse }: PathPickerRowProps) {
  return (
    <div className="rounded-2xl border border-white/5 bg-zinc-900/50 p-5 transition-colors hover:border-white/10">
      <p className="font-bold text-white">{label}</p>
      <p className="mt-1 text-xs text-zinc-500">{description}</p>
      <div className="mt-3 flex items-center gap-3">
        <div
          data-testid="path-value"
          className="min-w-0 flex-1 truncate rounded-xl border border-zinc-800 bg-zinc-950 px-4 py-2.5 font-mono text-sm text-zinc-400"
        >
          {value ? value : <span className="text-zinc-600 italic">No path selected</span>}
        </div>
        <button
          type="button"
          onClick={onBrowse}
          className="shrink-0 rounded-xl border border-white/5 bg-zinc-800 px-5 py-2.5 text-sm font-semibold text-zinc-200 transition-colors hover:bg-zinc-700"
        >
          Browse
        </button>
      </div>
    </div>
  );
}
