interface SwitchProps {
  on: boolean;
  onToggle: () => void;
  label: string;
}

/** A green-or-grey switch whose knob slides to the side of its state. */
export function Switch({ on, onToggle, label }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onToggle}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${on ? 'bg-green-600' : 'bg-zinc-700'}`}
    >
      <span
        className={`absolute top-1 h-4 w-4 rounded-full bg-white transition-all ${on ? 'left-6' : 'left-1'}`}
      />
    </button>
  );
}
