interface DeveloperTabButtonProps {
  active: boolean;
  onClick: () => void;
  label: string;
}

export function DeveloperTabButton({ active, onClick, label }: DeveloperTabButtonProps) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={`border-b-2 px-3 py-3 text-sm whitespace-nowrap font-medium transition-colors ${
        active
          ? 'border-red-500 bg-white/10 text-red-500'
          : 'border-transparent text-zinc-400 hover:bg-white/5 hover:text-white'
      }`}
    >
      {label}
    </button>
  );
}
