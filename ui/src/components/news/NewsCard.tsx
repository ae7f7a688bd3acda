// A placeholder card: it reacts to the pointer but leads nowhere.
export function NewsCard({ number }: { number: number }) {
  return (
    <article className="group cursor-pointer overflow-hidden rounded-xl border border-white/5 bg-zinc-900 transition-colors hover:border-red-600/50">
      <div className="flex h-48 items-center justify-center bg-zinc-800 text-zinc-600">IMG</div>
      <div className="space-y-2 p-5">
        <p className="text-xs font-bold tracking-wider text-red-500 uppercase">Update</p>
        <h3 className="text-xl font-bold">Operation Thunder {number}</h3>
        <p className="line-clamp-2 text-sm text-zinc-400">
          New maps, weapons, and vehicles added to the roster. Check the full changelog...
        </p>
      </div>
    </article>
  );
}
